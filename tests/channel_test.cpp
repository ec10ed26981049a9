/*
 * Tests a channel with many senders and one receiver: values queue up in order, and receive gives
 * nullopt once the senders are gone and the queue is empty.
 */
#include "src/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessivar {
namespace {

TEST(ChannelTest, DeliversInOrderAndClosesWithTheLastSender) {
  auto [sender, receiver] = make_channel<int>();
  Sender<int> copy = sender;
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(copy.send(2));
  sender.reset();
  EXPECT_FALSE(sender.send(3));  // a reset end sends nothing
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  {
    // Moving hands the sending end over without adding one, so the end of this block drops the
    // last sender.
    Sender<int> moved = std::move(copy);
    EXPECT_TRUE(moved.send(4));
  }
  EXPECT_EQ(receiver.receive(), 4);
  EXPECT_EQ(receiver.receive(), std::nullopt);  // every sender gone, queue drained
}

TEST(ChannelTest, SendingAfterTheReceiverIsGoneFails) {
  auto channel = make_channel<std::string>();
  Sender<std::string> sender = std::move(channel.first);
  { Receiver<std::string> gone = std::move(channel.second); }
  EXPECT_FALSE(sender.send("late"));
}

TEST(ChannelTest, ReceiverWaitsForSendersOnOtherThreads) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([s = sender, t]() mutable {
      for (int i = 0; i < 100; ++i) s.send(t * 1000 + i);
    });
  // Without this reset the loop below would wait forever after value 300, as one sender would
  // still be alive.
  sender.reset();
  std::vector<int> next(3, 0);
  int received = 0;
  while (const std::optional<int> value = receiver.receive()) {
    // Value 2057 is number 57 of thread 2. Order is checked per thread only, since the threads may
    // interleave.
    const int t = *value / 1000;
    EXPECT_EQ(*value % 1000, next[t]++);
    ++received;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(received, 300);
}

}  // namespace
}  // namespace tessivar
