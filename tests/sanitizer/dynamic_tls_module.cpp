// A library with a thread-local block of its own. Loaded with dlopen, it gets
// no static TLS: each thread's block is allocated by the loader, with malloc,
// on that thread's first access.
namespace {
// Trivially built (no init wrapper); 32 bytes, of which the first holds a
// pointer for the caller.
thread_local void* block[4];
}  // namespace

extern "C" __attribute__((visibility("default"))) void* dynamic_tls_block() { return block; }
