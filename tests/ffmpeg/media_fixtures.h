// Media clips for the demuxer tests and the benchmark, made once per process with Debian's ffmpeg tool
// into a temporary directory (under Wine through the runner's host shell), with ffprobe's description of
// each.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_shell.h"
#include "tests/ffmpeg/probe_json.h"

namespace ffmpeg::test {

// Builds a small set of media clips by running shell commands and hands out their paths, along
// with a parsed JSON description of a file on request. The first call to MediaFixtures::get() does
// all the work: it makes a fresh temporary directory, writes the subtitle, chapter and attachment
// inputs, then encodes the clips from them. Later calls share that one object, whose destructor
// removes the directory. Check ok() before using a clip, since it records whether the whole chain
// of commands succeeded.
inline bool runCommand(const std::string& command) { return zel::test::hostShell(command) == 0; }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before a
// command reads them.
inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// ffprobe's streams, format, chapters and programs with packet counts.
inline Json probe(const std::string& path) {
  const std::string out = path + ".json";
  // The shell gives back only an exit status here, so the JSON goes through a file beside the
  // clip.
  runCommand("ffprobe -v error -count_packets -show_streams -show_format -show_chapters -show_programs -of json '" +
             path + "' > '" + out + "'");
  return Json::parse(readFile(out));
}

class MediaFixtures {
 public:
  struct Clip {
    std::string name;  // file name and the container it tests
    std::string path;
  };

  // The clips, made on first use; empty when the tool failed.
  static const MediaFixtures& get() {
    static const MediaFixtures fixtures;
    return fixtures;
  }

  const std::string& directory() const { return dir_; }
  const std::vector<Clip>& clips() const { return clips_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool ok() const { return ok_; }

  ~MediaFixtures() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
  }

 private:
  MediaFixtures() {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) return;
    for (int attempt = 0; attempt < 16 && dir_.empty(); ++attempt) {
      const auto candidate = base / ("zel-demux-" + std::to_string(std::random_device{}()));
      // create_directory gives false for a name already taken, so dir_ is only ever a directory
      // made here, and the destructor deletes nothing else.
      if (std::filesystem::create_directory(candidate, error)) dir_ = candidate.string();
    }
    if (dir_.empty()) return;
    const std::string d = dir_ + "/";
    writeFile(d + "subs.srt", "1\n00:00:00,200 --> 00:00:00,800\nfirst line\n\n2\n00:00:01,000 --> 00:00:01,500\nsecond line\n");
    // In units of 1/1000 s, the two chapters cover 0 to 1 s and 1 to 2 s, the length of the 2 s
    // clips.
    writeFile(d + "chapters.txt",
              ";FFMETADATA1\ntitle=Zel Fixture\nartist=zel\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=First\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Second\n");
    writeFile(d + "font.ttf", std::string(1234, '\x5a'));
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    const std::string video = "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 ";
    const std::string audio = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";
    // The :0 limits x264 to the first video stream, leaving the MP4's cover picture to be copied;
    // at 25 pictures a second, -g 10 puts key frames at most 0.4 s apart.
    const std::string x264 = "-c:v:0 libx264 -preset ultrafast -g 10 -pix_fmt yuv420p ";
    // The cover comes first because later commands read it, and && stops at the first failure.
    // Inputs count from 0 in command order, so in the MP4 command 4:v is the cover.
    ok_ = runCommand(ff + "-f lavfi -i testsrc=size=64x48 -frames:v 1 '" + d + "cover.jpg'") &&
          runCommand(ff + video + audio + "-i '" + d + "subs.srt' -i '" + d + "chapters.txt' -i '" + d +
                     "cover.jpg' -map 0:v -map 1:a -map 2:s -map 4:v -map_metadata 3 -map_chapters 3 " + x264 +
                     "-c:a aac -c:s mov_text -c:v:1 copy -disposition:v:1 attached_pic '" + d + "clip.mp4'") &&
          runCommand(ff + video + audio + "-i '" + d + "subs.srt' -i '" + d +
                     "chapters.txt' -map 0:v -map 1:a -map 2:s -map_metadata 1 -map_chapters 3 " + x264 +
                     "-c:a libopus -c:s srt -attach '" + d + "cover.jpg' -metadata:s:t:0 mimetype=image/jpeg "
                     "-metadata:s:t:0 filename=cover.jpg -attach '" + d + "font.ttf' -metadata:s:t:1 "
                     "mimetype=application/x-truetype-font -metadata:s:t:1 filename=font.ttf '" + d + "clip.mkv'") &&
          runCommand(ff + video + audio + "-map 0:v -map 1:a " + x264 +
                     "-c:a mp2 -program title=Main:st=0:st=1 -program title=Sound:st=1 '" + d + "clip.ts'") &&
          runCommand(ff + "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:v libvpx -b:v 200k "
                          "-deadline realtime -cpu-used 8 -c:a libopus '" + d + "clip.webm'");
    for (const char* name : {"clip.mp4", "clip.mkv", "clip.ts", "clip.webm"}) clips_.push_back({name, d + name});
  }

  std::string dir_;
  std::vector<Clip> clips_;
  // Stays false when no directory could be made.
  bool ok_ = false;
};

}  // namespace ffmpeg::test
