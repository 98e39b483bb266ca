// One call through a direct forwarder (_glGetError) and through a pointer
// forwarder (_glCheckFramebufferStatus) against calling the same GL function
// straight, linked, and through a pointer from dlsym (how a caller that binds
// by name reaches it without libfarvo). The difference is the forwarder's
// overhead per call.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>

#include <MNSupport/FarvoAPI.h>
#include <MNSupport/GLContext.h>

namespace {

mnsupport::FarvoAPI g_farvo;
decltype(&glGetError) g_get_error;
decltype(&glCheckFramebufferStatus) g_check_framebuffer_status;

void GetErrorLinked(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(glGetError());
}
void GetErrorByPointer(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_get_error());
}
void GetErrorDirectForwarder(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_farvo._glGetError());
}
void CheckFramebufferStatusLinked(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(glCheckFramebufferStatus(GL_FRAMEBUFFER));
}
void CheckFramebufferStatusByPointer(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_check_framebuffer_status(GL_FRAMEBUFFER));
}
void CheckFramebufferStatusPointerForwarder(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_farvo._glCheckFramebufferStatus(GL_FRAMEBUFFER));
}

BENCHMARK(GetErrorLinked);
BENCHMARK(GetErrorByPointer);
BENCHMARK(GetErrorDirectForwarder);
BENCHMARK(CheckFramebufferStatusLinked);
BENCHMARK(CheckFramebufferStatusByPointer);
BENCHMARK(CheckFramebufferStatusPointerForwarder);

}  // namespace

int main(int argc, char **argv) {
  mnsupport::GLContext context;
  std::string error = context.Create();
  if (error.empty()) error = mnsupport::LoadFarvo(g_farvo, FARVO_LIBRARY_PATH);
  if (!error.empty()) {
    std::fprintf(stderr, "bench_farvo: %s\n", error.c_str());
    return 1;
  }
  g_farvo.Init();
  void *gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  g_get_error = reinterpret_cast<decltype(g_get_error)>(dlsym(gl, "glGetError"));
  g_check_framebuffer_status =
      reinterpret_cast<decltype(g_check_framebuffer_status)>(dlsym(gl, "glCheckFramebufferStatus"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
