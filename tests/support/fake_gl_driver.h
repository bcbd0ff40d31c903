// A scripted GL/EGL driver behind the application's lookup: one process-wide script (version strings,
// extensions, exported names) that the fake entry points answer from. Installing it as the foreign
// resolver before the first EGL query makes it both the EGL and the GL implementation of the process, so
// tests using it run in a child process of their own.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "opengl/gl_api.h"

namespace zel::test {

using XRB::opengl::GLenum;
using XRB::opengl::GLint;

struct FakeDriver {
  void* context = nullptr;  // what eglGetCurrentContext answers
  std::string version = "OpenGL ES 3.2 Fake";
  std::string glsl = "OpenGL ES GLSL ES 3.20";
  bool nullVersion = false;
  std::vector<std::string> glExtensions;
  std::string eglVersion = "1.5 Fake";
  std::string eglExtensions = "EGL_KHR_fake";
  // Names the lookup answers beside the common GL entry points; answerEverything: every name (a dispatch
  // stub driver); answerNoGL: no GL name at all.
  std::set<std::string> exported;
  bool answerEverything = false;
  bool answerNoGL = false;
  GLint profileMask = 0;
  GLint maxUniformBlockSize = 16384;
  std::set<GLint> rejectedInternalFormats;  // TexImage2D keeps these as GL_RGBA8
  std::set<GLint> failingInternalFormats;   // TexImage2D raises GL_INVAL_OPERATION for these
  std::vector<GLenum> errors;               // what glGetError answers next, first to last
  std::atomic<int> eglLookups{0};
  std::atomic<int> glLookups{0};
};

FakeDriver& fake();
// Resets the script and makes a new native context current (a new handle each call).
void* fakeNewContext();
// The address the lookup gives a name that has no fake function: a stable, distinct value per name.
void* fakeAddress(const std::string& name);
// The lookup to install with setForeignApiResolver.
void* fakeLookup(const char* name);

}  // namespace zel::test
