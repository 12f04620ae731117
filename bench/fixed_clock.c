/* A wall clock and a random source that a benchmark holds, put in front of
 * the C library with LD_PRELOAD: clock_gettime(CLOCK_REALTIME) reads a clock
 * set by fixed_clock_set() (seconds since the epoch), and getrandom() gives
 * a fixed splitmix64 stream. A store opened under it writes the same ids and
 * times on every run, so two builds' files can be compared byte for byte.
 * The other clocks (the monotonic ones that time phases) are left alone.
 *
 *   cc -shared -fPIC -O2 -o fixed_clock.so bench/fixed_clock.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static int64_t now_ns = 1750000000LL * 1000000000LL;
static uint64_t state = 1;

void fixed_clock_set(double seconds) {
  pthread_mutex_lock(&mu);
  now_ns = (int64_t)(seconds * 1e9);
  pthread_mutex_unlock(&mu);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) {
    pthread_mutex_lock(&mu);
    ts->tv_sec = (time_t)(now_ns / 1000000000LL);
    ts->tv_nsec = (long)(now_ns % 1000000000LL);
    pthread_mutex_unlock(&mu);
    return 0;
  }
  static int (*real)(clockid_t, struct timespec*) = 0;
  if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  return real(id, ts);
}

ssize_t getrandom(void* buf, size_t n, unsigned int flags) {
  (void)flags;
  unsigned char* out = (unsigned char*)buf;
  pthread_mutex_lock(&mu);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = (unsigned char)(z >> (8 * k));
  }
  pthread_mutex_unlock(&mu);
  return (ssize_t)n;
}
