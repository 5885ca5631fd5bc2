// CallGate: how an object lets its destructor wait for the calls still running
// on other threads. Each call holds a CallGate::Scope while it uses the object;
// the destructor first makes blocked work give up (its own flags), then calls
// close(), which refuses new calls and returns once none is inside, and only
// then frees what the calls use.
//
// Threads: every member may be called from any thread; close() from one thread,
// once. Lifetime: the gate outlives every Scope made on it.
#pragma once

#include <pthread.h>

namespace kvplayer {

class CallGate {
 public:
  CallGate() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&idle_, nullptr);
  }
  ~CallGate() {
    pthread_cond_destroy(&idle_);
    pthread_mutex_destroy(&mutex_);
  }
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Refuses new calls and waits until the calls inside have left.
  void close() {
    pthread_mutex_lock(&mutex_);
    closed_ = true;
    while (inside_ > 0) pthread_cond_wait(&idle_, &mutex_);
    pthread_mutex_unlock(&mutex_);
  }

  class Scope {
   public:
    explicit Scope(CallGate& gate) : gate_(gate), entered_(gate.enter()) {}
    ~Scope() {
      if (entered_) gate_.leave();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // False once the gate is closed: the call must not use the object.
    bool entered() const { return entered_; }

   private:
    CallGate& gate_;
    bool entered_;
  };

 private:
  bool enter() {
    pthread_mutex_lock(&mutex_);
    bool in = !closed_;
    if (in) inside_++;
    pthread_mutex_unlock(&mutex_);
    return in;
  }
  void leave() {
    pthread_mutex_lock(&mutex_);
    if (--inside_ == 0) pthread_cond_broadcast(&idle_);
    pthread_mutex_unlock(&mutex_);
  }

  pthread_mutex_t mutex_;
  pthread_cond_t idle_;
  int inside_ = 0;
  bool closed_ = false;
};

}  // namespace kvplayer
