// Ordered queue: ordering, look-up windows, null answers, accounting, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "decoder/fifo.h"
#include "decoder/frame_work.h"
#include "tests/common/test_support.h"

namespace {

// Checks the ordered queue through its public functions: nodes go in by key, and the tests read
// back link order, length and byte total. The two helpers feed most tests, and captured
// "workqueue" log lines show the warnings and the accounting check in DestroyFifo. An inserted
// node belongs to the queue until it is freed through it, so each test ends by destroying its
// queue. The helper below follows the links without taking a lock, so no other thread may change
// the queue meanwhile.
std::vector<uint64_t> keys(Fifo* f) {
  std::vector<uint64_t> k;
  for (FifoNode* n = GetFifoHeadNode(f); n; n = n->next) k.push_back(n->flag);
  return k;
}

// The returned pointer is borrowed: it is good for identity checks until the node is freed or the
// queue destroyed.
FifoNode* insert(Fifo* f, uint64_t flag, int64_t size = 8) {
  FifoNode* n = CreateNode(size, flag);
  InsertFifoNode(f, n);
  return n;
}

TEST(Fifo, EqualKeysKeepArrivalOrder) {
  Fifo* f = CreateFifo();
  FifoNode* a = insert(f, 5);
  insert(f, 3);
  FifoNode* b = insert(f, 5);
  insert(f, 1);
  EXPECT_EQ(keys(f), (std::vector<uint64_t>{1, 3, 5, 5}));
  // Equal keys look the same in the key list, so only the node addresses show that a stayed ahead
  // of b.
  EXPECT_EQ(GetFifoHeadNode(f)->next->next, a);
  EXPECT_EQ(f->tail, b);
  EXPECT_EQ(GetFifoLength(f), 4);
  // Four nodes of the default 8 bytes make 32; freeing one leaves 24.
  EXPECT_EQ(GetFifoSize(f), 32);
  FreeFifoNode(f, a);
  EXPECT_EQ(keys(f), (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(GetFifoSize(f), 24);
  EXPECT_EQ(DestroyFifo(f), 0);
}

TEST(Fifo, KeysAreUnsigned) {
  Fifo* f = CreateFifo();
  insert(f, ~0ull);
  insert(f, 0);
  // Compared as signed numbers, this key would be the smallest and ~0 would be -1, putting both
  // before 0.
  insert(f, 1ull << 63);
  EXPECT_EQ(keys(f), (std::vector<uint64_t>{0, 1ull << 63, ~0ull}));
  DestroyFifo(f);
}

struct FindCase {
  std::vector<uint64_t> keys;
  uint64_t target;
  int nearest;
  int64_t expect;  // -1: null
};

TEST(Fifo, FindWindowAndNearest) {
  // In the third case both keys lie 200000 from the target, and the earlier one wins. In the last,
  // 500 is closer than 100, yet the head is returned.
  const FindCase cases[] = {
      {{900000, 1050000}, 1000000, 0, 1050000},  // inside the 110 ms window beats a closer earlier key
      {{800000, 1200000}, 1000000, 0, -1},
      {{800000, 1200000}, 1000000, 1, 800000},
      {{1000000}, 30000000, 1, 1000000},  // farther than 0xFFFFFF: the head
      {{1110000}, 1000000, 0, -1},        // T + 110000 is outside the window
      {{1109999}, 1000000, 0, 1109999},
      {{1000000, 1050000}, 1000000, 0, 1000000},  // exact
      {{100, 500, 900}, 1000, 1, 900},            // closest below
      {{100, 500, 2000000}, 1000, 7, 100},        // other non-zero nearest: the head
  };
  for (const FindCase& c : cases) {
    Fifo* f = CreateFifo();
    for (uint64_t k : c.keys) insert(f, k);
    FifoNode* n = FindFifoNode(f, c.target, c.nearest);
    if (c.expect < 0)
      EXPECT_EQ(n, nullptr) << c.target;
    else {
      // Stops the test here on null, since the next line dereferences the node.
      ASSERT_NE(n, nullptr) << c.target;
      EXPECT_EQ(n->flag, uint64_t(c.expect)) << c.target;
    }
    DestroyFifo(f);
  }
}

TEST(Fifo, NullAndEmptyQueues) {
  test::LogCapture log;
  EXPECT_EQ(GetFifoLength(nullptr), -1);
  EXPECT_EQ(GetFifoSize(nullptr), -1);
  EXPECT_EQ(DestroyFifo(nullptr), -1);
  EXPECT_EQ(DestroyFrameFifo(nullptr), -1);
  EXPECT_EQ(IsFifoEmpty(nullptr), 1);
  EXPECT_EQ(FindFifoNode(nullptr, 1, 1), nullptr);
  EXPECT_EQ(GetFifoFlagNode(nullptr, 1), nullptr);
  EXPECT_EQ(FreeFifoNode(nullptr, nullptr), 0);
  EXPECT_EQ(FreeFrameFifoNode(nullptr, nullptr), 0);
  EXPECT_EQ(GetFifoHeadNode(nullptr), nullptr);  // callers must not pass null; still no crash
  EXPECT_EQ(InsertFifoNode(nullptr, nullptr), 0);
  Fifo* f = CreateFifo();
  EXPECT_EQ(IsFifoEmpty(f), 1);
  EXPECT_EQ(GetFifoHeadNode(f), nullptr);
  EXPECT_EQ(FindFifoNode(f, 1, 0), nullptr);
  // A lower bound, so further calls may log the message too.
  EXPECT_GE(log.count("workqueue", "datafifo is empty"), 3);
  EXPECT_EQ(FreeFifoNode(f, nullptr), 0);
  DestroyFifo(f);
  EXPECT_EQ(log.count("workqueue", "ERROR in DestroyFifo"), 0);
}

TEST(Fifo, LongQueueWarnsButInserts) {
  test::LogCapture log;
  Fifo* f = CreateFifo();
  // The warning reports the length before the new node is linked: the 302nd insert sees 301 and
  // the 303rd sees 302.
  for (int i = 0; i < 303; i++) insert(f, i);
  EXPECT_EQ(GetFifoLength(f), 303);
  EXPECT_EQ(log.count("workqueue", "data fifo too long"), 2);  // inserted at lengths 301 and 302
  EXPECT_TRUE(log.contains("workqueue", "InsertFifoNode: data fifo too long(301)"));
  DestroyFifo(f);
}

TEST(Fifo, ResetForgetsNodesButKeepsSize) {
  Fifo* f = CreateFifo();
  // The pointer is kept because the queue can no longer reach this node after the reset, leaving
  // the test to free it.
  FifoNode* a = insert(f, 1, 10);
  kvplayer::ResetFifo(f);
  EXPECT_EQ(GetFifoLength(f), 0);
  EXPECT_EQ(GetFifoSize(f), 10);
  EXPECT_EQ(IsFifoEmpty(f), 1);
  // The payload goes first, as its pointer is read from the node.
  free(a->data);
  delete a;
  test::LogCapture log;
  DestroyFifo(f);  // size is still 10: the check complains
  EXPECT_TRUE(log.contains("workqueue", "ERROR in DestroyFifo!"));
}

TEST(Fifo, FlagNodeSkipsDestroyRequestsAndOtherDecoders) {
  Fifo* f = CreateFifo();
  // The queue key is the priority, while the look-up below matches the decoder serial stored in
  // the payload.
  auto work = [&](uint64_t prio, uint64_t serial, uint64_t t, bool destroy = false) {
    FifoNode* n = CreateNode(sizeof(kvplayer::FrameWork), prio);
    auto* w = static_cast<kvplayer::FrameWork*>(n->data);
    *w = kvplayer::FrameWork{};
    w->kind = destroy ? kvplayer::WorkKind::kDestroy : kvplayer::WorkKind::kDecode;
    w->decoderSerial = serial;
    w->request.timeUs = static_cast<int64_t>(t);
    InsertFifoNode(f, n);
    return n;
  };
  // Looking up 7 passes this entry, a destroy request, then serial 3, and stops at key 2.
  work(0, 7, 0, true);
  work(1, 3, 100);
  FifoNode* mine = work(2, 7, 200);
  EXPECT_EQ(GetFifoFlagNode(f, 7), mine);
  EXPECT_EQ(GetFifoFlagNode(f, 9), nullptr);
  DestroyFifo(f);
}

TEST(Fifo, DestroyFrameFifoReleasesFrames) {
  test::LogCapture log;
  Fifo* f = CreateFifo();
  for (int i = 0; i < 5; i++) {
    FifoNode* n = CreateNode(16, i * 100000);
    auto* d = static_cast<kvplayer::FrameFifoData*>(n->data);
    d->frame = av_frame_alloc();
    d->frame->format = AV_PIX_FMT_GRAY8;
    d->frame->width = 64;
    d->frame->height = 64;
    // Format, width and height must be set before this call, which sizes the buffer from them.
    ASSERT_EQ(av_frame_get_buffer(d->frame, 0), 0);
    d->frameSize = 4096;
    // Set before insertion so the queue's total counts the picture: 64 * 64 + 16 = 4112 per node.
    n->size = d->frameSize + 16;
    InsertFifoNode(f, n);
  }
  EXPECT_EQ(GetFifoSize(f), 5 * 4112);
  FreeFrameFifoNode(f, GetFifoHeadNode(f));
  EXPECT_EQ(GetFifoSize(f), 4 * 4112);
  EXPECT_EQ(DestroyFrameFifo(f), 0);  // the leak check of the sanitizer build proves the frames went
  EXPECT_EQ(log.count("workqueue", "ERROR"), 0);
}

TEST(Fifo, ConcurrentUseKeepsCounts) {
  Fifo* f = CreateFifo();
  constexpr int kThreads = 8, kPer = 2000;
  std::atomic<int> freed{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kPer; i++) {
        // With i below 2000, the thread ranges never overlap, so every key is unique.
        uint64_t k = uint64_t(t) * 1000000 + i;
        FifoNode* n = CreateNode(4, k);
        InsertFifoNode(f, n);
        FindFifoNode(f, k, 1);
        if (i % 2 == 0) {
          // Each thread frees only nodes it inserted itself, so none is freed twice; 8000 of the
          // 16000 remain.
          FreeFifoNode(f, n);
          freed++;
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(GetFifoLength(f), kThreads * kPer - freed.load());
  EXPECT_EQ(GetFifoSize(f), int64_t(GetFifoLength(f)) * 4);
  std::vector<uint64_t> k = keys(f);
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
  // Walking the links must find as many nodes as the counter claims, which exposes a node lost in
  // a race.
  EXPECT_EQ(int(k.size()), GetFifoLength(f));
  DestroyFifo(f);
}

}  // namespace
