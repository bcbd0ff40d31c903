// Engine: a media player engine over two recording controllers (tests/player/fake_media_control.h), with
// the steps the engine tests share.
//
// Threads: the test thread drives it; switchAfterStop reports the stop from a thread of its own.
// Ownership: the engine owns the controllers; made keeps pointers to them in the order they were made.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/media_player.h"
#include "support/wait_until.h"
#include "tests/player/fake_media_control.h"

namespace zel::test {

// An engine over two recording controllers; first and second are the controllers in the order made (the
// current one is first until a swap).
struct Engine {
  std::vector<FakeMediaControl*> made;
  std::shared_ptr<abi::MediaPlayer> player;

  Engine() {
    player = std::make_shared<abi::MediaPlayer>([this]() -> std::unique_ptr<MediaControl> {
      auto c = std::make_unique<FakeMediaControl>(made.empty() ? "first" : "second");
      made.push_back(c.get());
      return c;
    });
  }
  FakeMediaControl& first() { return *made.at(0); }
  FakeMediaControl& second() { return *made.at(1); }
  FakeMediaControl& current() { return *static_cast<FakeMediaControl*>(player->control(0)); }
  FakeMediaControl& next() { return *static_cast<FakeMediaControl*>(player->control(1)); }

  // The current media plays url; next is prepared at once when it is set.
  void playing(const std::string& url) {
    player->setMedia(url);
    current().stateNow = abi::State::Running;
    current().statusNow = abi::MediaStatus::Loaded;
  }
  // Sets the next media and reports the current controller's stop from a thread of its own (as its
  // reader would); true once the swap has made the other controller current.
  bool switchAfterStop(const std::string& nextUrl) {
    FakeMediaControl& from = current();
    player->setNext(nextUrl, 0, nullptr, abi::SeekFlag::FromStart);
    std::thread reader([&from] { from.reportState(abi::State::Stopped); });
    reader.join();
    return waitUntil([&] { return &current() != &from && current().count("setState(1)") > 0; });
  }
};

}  // namespace zel::test
