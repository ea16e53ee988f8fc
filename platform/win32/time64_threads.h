// 32-bit Windows: the program's time_t is 64 bits (the C runtime's *64 time
// calls, so that dates go on past 2038), but the thread library it links was
// built with a 32-bit time_t, so its struct timespec is two 32-bit fields.
// The C++ library's headers hand their own timespec (built with the
// program's time_t) to that library when they wait with a deadline or sleep;
// this header, given to every C++ source of the 32-bit build before anything
// else, converts at those calls. Deadlines past 2038 are cut to the last
// second the library can hold; nothing here waits that long.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

static_assert(sizeof(time_t) == 8, "the 32-bit build uses 64-bit time");

// The thread library's own layout.
struct qv_timespec32 {
  long tv_sec;
  long tv_nsec;
};
static_assert(sizeof(long) == 4, "the thread library's time_t is a long");

inline qv_timespec32 qv_narrow_timespec(const struct timespec* t) {
  qv_timespec32 out{0, 0};
  if (t == nullptr) return out;
  const long long most = 0x7FFFFFFFll;
  out.tv_sec = static_cast<long>(t->tv_sec < 0 ? 0 : (t->tv_sec > most ? most : t->tv_sec));
  out.tv_nsec = t->tv_nsec;
  return out;
}

inline void qv_widen_timespec(const qv_timespec32& t, struct timespec* out) {
  if (out == nullptr) return;
  out->tv_sec = t.tv_sec;
  out->tv_nsec = t.tv_nsec;
}

// The library's functions, called through their own names (the parentheses
// keep the macros below from applying), with the library's layout.
#define QV_AS_TIMESPEC32(t) reinterpret_cast<const struct timespec*>(&(t))

inline int qv_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
  const qv_timespec32 n = qv_narrow_timespec(t);
  return (pthread_cond_timedwait)(c, m, QV_AS_TIMESPEC32(n));
}
inline int qv_pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
  const qv_timespec32 n = qv_narrow_timespec(t);
  return (pthread_mutex_timedlock)(m, QV_AS_TIMESPEC32(n));
}
inline int qv_pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const struct timespec* t) {
  const qv_timespec32 n = qv_narrow_timespec(t);
  return (pthread_rwlock_timedrdlock)(l, QV_AS_TIMESPEC32(n));
}
inline int qv_pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const struct timespec* t) {
  const qv_timespec32 n = qv_narrow_timespec(t);
  return (pthread_rwlock_timedwrlock)(l, QV_AS_TIMESPEC32(n));
}
inline int qv_sem_timedwait(sem_t* s, const struct timespec* t) {
  const qv_timespec32 n = qv_narrow_timespec(t);
  return (sem_timedwait)(s, QV_AS_TIMESPEC32(n));
}
inline int qv_nanosleep(const struct timespec* request, struct timespec* remain) {
  const qv_timespec32 n = qv_narrow_timespec(request);
  qv_timespec32 left{0, 0};
  const int result = (nanosleep)(QV_AS_TIMESPEC32(n), reinterpret_cast<struct timespec*>(&left));
  qv_widen_timespec(left, remain);
  return result;
}
inline int qv_clock_gettime(clockid_t clock, struct timespec* t) {
  qv_timespec32 got{0, 0};
  const int result = (clock_gettime)(clock, reinterpret_cast<struct timespec*>(&got));
  qv_widen_timespec(got, t);
  return result;
}

#undef QV_AS_TIMESPEC32

#define pthread_cond_timedwait(c, m, t) qv_pthread_cond_timedwait(c, m, t)
#define pthread_mutex_timedlock(m, t) qv_pthread_mutex_timedlock(m, t)
#define pthread_rwlock_timedrdlock(l, t) qv_pthread_rwlock_timedrdlock(l, t)
#define pthread_rwlock_timedwrlock(l, t) qv_pthread_rwlock_timedwrlock(l, t)
#define sem_timedwait(s, t) qv_sem_timedwait(s, t)
#define nanosleep(r, left) qv_nanosleep(r, left)
#define clock_gettime(c, t) qv_clock_gettime(c, t)

#endif
