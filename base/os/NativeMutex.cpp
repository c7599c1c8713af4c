#include "base/os/NativeMutex.h"

bool NativeMutex::init() { return pthread_mutex_init(&mutex, nullptr) == 0; }

int NativeMutex::lock() { return pthread_mutex_lock(&mutex); }

int NativeMutex::unlock() { return pthread_mutex_unlock(&mutex); }

int NativeMutex::destroy() { return pthread_mutex_destroy(&mutex); }
