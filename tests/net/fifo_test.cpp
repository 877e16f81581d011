#include "net/mylib_fifo.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace quorvalix {
namespace {

std::vector<uint8_t> Sequence(int n, uint8_t start = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::vector<uint8_t> ReadAll(TFifo& f, int n) {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    out.resize(size_t(f.Read(out.data(), n)));
    return out;
}

TEST(TFifo, NewFifo) {
    TFifo f;
    EXPECT_EQ(f.Size(), 1024);
    EXPECT_EQ(f.Count(), 0);
    EXPECT_EQ(f.Avail(), 1023);
    EXPECT_EQ(f.OverflowCount(), 0);
}

TEST(TFifo, OverflowCountingAtTheHeldBackByte) {
    TFifo f;
    const auto a = Sequence(1023);
    EXPECT_EQ(f.Write(a.data(), 1023), 1023);
    EXPECT_EQ(f.OverflowCount(), 0);

    TFifo g;
    const auto b = Sequence(1024);
    EXPECT_EQ(g.Write(b.data(), 1024), 1024);  // fits the free space exactly: stored whole
    EXPECT_EQ(g.OverflowCount(), 1);
    EXPECT_EQ(g.Count(), 1024);
    EXPECT_EQ(ReadAll(g, 1024), b);
}

TEST(TFifo, WriteWrapsAroundTheEnd) {
    TFifo f;
    f.SetSize(64);
    const auto fill = Sequence(54);
    f.Write(fill.data(), 54);
    f.Skip(54);  // empties and restarts at 0
    f.Write(fill.data(), 54);
    std::vector<uint8_t> sink(44);
    f.Read(sink.data(), 44);  // head at 44, tail at 54: 10 bytes before the end
    f.Skip(10);
    EXPECT_EQ(f.Count(), 0);
    // Refill so that the next write starts 10 bytes before the end of the storage.
    f.Write(fill.data(), 54);
    f.Skip(30);
    const auto data = Sequence(30, 100);
    EXPECT_EQ(f.Write(data.data(), 30), 30);
    EXPECT_EQ(std::vector<uint8_t>(f.Buffer() + 54, f.Buffer() + 64),
              std::vector<uint8_t>(data.begin(), data.begin() + 10));
    EXPECT_EQ(std::vector<uint8_t>(f.Buffer(), f.Buffer() + 20),
              std::vector<uint8_t>(data.begin() + 10, data.end()));
    f.Skip(24);
    EXPECT_EQ(ReadAll(f, 30), data);
}

TEST(TFifo, WriteEndingExactlyAtTheEndWrapsTailToZero) {
    TFifo f;
    f.SetSize(16);
    const auto a = Sequence(10);
    f.Write(a.data(), 10);
    f.Skip(4);
    const auto b = Sequence(6, 50);
    f.Write(b.data(), 6);  // tail reaches the end
    const auto c = Sequence(3, 90);
    f.Write(c.data(), 3);  // must land at index 0
    EXPECT_EQ(f.Buffer()[0], 90);
    std::vector<uint8_t> expected(a.begin() + 4, a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(ReadAll(f, 100), expected);
}

TEST(TFifo, EmptiedFifoRestartsAtIndexZero) {
    for (bool bySkip : {false, true}) {
        TFifo f;
        f.SetSize(16);
        const auto a = Sequence(7);
        f.Write(a.data(), 7);
        if (bySkip)
            f.Skip(100);
        else
            ReadAll(f, 7);
        const uint8_t x = 0xAB;
        f.Write(&x, 1);
        EXPECT_EQ(f.Buffer()[0], 0xAB) << bySkip;
    }
}

TEST(TFifo, ReadPeekSkipMoveAtMostCount) {
    TFifo f;
    const auto a = Sequence(40);
    f.Write(a.data(), 40);
    std::vector<uint8_t> buf(100, 0xEE);
    EXPECT_EQ(f.Peek(buf.data(), 100), 40);
    EXPECT_EQ(buf[40], 0xEE);  // nothing beyond what it holds
    EXPECT_EQ(f.Count(), 40);
    EXPECT_EQ(f.Read(buf.data(), 100), 40);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 40), a);
    EXPECT_EQ(f.Read(buf.data(), -5), 0);
    EXPECT_EQ(f.Peek(nullptr, 0), 0);
    f.Skip(-3);
    EXPECT_EQ(f.Count(), 0);
}

TEST(TFifo, PeekAcrossTheWrapLeavesStateAlone) {
    TFifo f;
    f.SetSize(8);
    const auto a = Sequence(6);
    f.Write(a.data(), 6);
    f.Skip(5);
    const auto b = Sequence(5, 10);
    f.Write(b.data(), 5);  // 1 old byte at 5, then 6,7,0,1,2
    std::vector<uint8_t> buf(6);
    EXPECT_EQ(f.Peek(buf.data(), 6), 6);
    EXPECT_EQ(buf, (std::vector<uint8_t>{5, 10, 11, 12, 13, 14}));
    EXPECT_EQ(ReadAll(f, 6), buf);
}

TEST(TFifo, ClearAndSetSize) {
    TFifo f;
    f.SetSize(4);
    const auto a = Sequence(10);
    f.Write(a.data(), 10);
    EXPECT_EQ(f.OverflowCount(), 1);
    f.SetSize(32);
    EXPECT_EQ(f.Count(), 0);
    EXPECT_EQ(f.Size(), 32);
    EXPECT_EQ(f.OverflowCount(), 1);  // kept
    f.Write(a.data(), 10);
    f.Clear();
    EXPECT_EQ(f.Count(), 0);
    EXPECT_EQ(f.OverflowCount(), 0);
    uint8_t b;
    EXPECT_EQ(f.Peek(&b, 1), 0);
}

// A write beyond the free space keeps every unread byte and stores only what fits.
TEST(TFifo, OverflowNeverOverwritesUnreadBytes) {
    const struct {
        int size, queued, skipped, written;
    } cases[] = {
        {16, 0, 0, 40},                   // from empty, larger than the storage
        {16, 10, 0, 10},                  // no wrap
        {16, 12, 8, 20},                  // head in the middle, write wraps
        {16, 16, 0, 1},                   // full
        {16, 15, 15, 100}, {0, 0, 0, 5},  // no storage at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.queued << "/" << c.skipped << "/" << c.written);
        TFifo f;
        f.SetSize(c.size);
        const auto first = Sequence(c.queued, 1);
        f.Write(first.data(), c.queued);
        f.Skip(c.skipped);
        const int before = f.Count();
        const int free = f.Size() - before;
        const auto more = Sequence(c.written, 200);
        EXPECT_EQ(f.Write(more.data(), c.written), std::min(c.written, free));
        EXPECT_GE(f.OverflowCount(), 1);
        EXPECT_EQ(f.Count(), before + std::min(c.written, free));
        std::vector<uint8_t> expected(first.begin() + c.skipped, first.end());
        expected.insert(expected.end(), more.begin(), more.begin() + std::min(c.written, free));
        EXPECT_EQ(ReadAll(f, 1000), expected);
    }
}

// Random operations against a simple model; under AddressSanitizer this also shows that no
// operation touches memory outside the storage.
TEST(TFifo, RandomOperationsMatchAModel) {
    std::mt19937 rng(7);
    for (int size : {1, 2, 7, 64}) {
        TFifo f;
        f.SetSize(size);
        std::vector<uint8_t> model;
        uint8_t next = 0;
        for (int step = 0; step < 5000; ++step) {
            const int n = int(rng() % unsigned(size * 2 + 2));
            std::vector<uint8_t> buf(size_t(n) + 1);
            switch (rng() % 4) {
                case 0: {
                    for (auto& b : buf)
                        b = next++;
                    const int stored = f.Write(buf.data(), n);
                    const int fit = std::min(n, size - int(model.size()));
                    ASSERT_EQ(stored, fit);
                    model.insert(model.end(), buf.begin(), buf.begin() + fit);
                    break;
                }
                case 1: {
                    const int got = f.Read(buf.data(), n);
                    ASSERT_EQ(got, std::min(n, int(model.size())));
                    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, model.begin()));
                    model.erase(model.begin(), model.begin() + got);
                    break;
                }
                case 2: {
                    const int got = f.Peek(buf.data(), n);
                    ASSERT_EQ(got, std::min(n, int(model.size())));
                    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, model.begin()));
                    break;
                }
                default: {
                    f.Skip(n);
                    model.erase(model.begin(), model.begin() + std::min(n, int(model.size())));
                }
            }
            ASSERT_EQ(f.Count(), int(model.size()));
        }
    }
}

TEST(TLockableFifo, LockIsRecursiveAndGuardsGroups) {
    TLockableFifo f;
    f.SetSize(4096);
    {
        std::lock_guard outer(f);
        std::lock_guard inner(f);  // the holder may take it again
    }
    constexpr int kPerThread = 1000;
    auto writer = [&](uint8_t tag) {
        for (int i = 0; i < kPerThread; ++i) {
            const uint8_t pair[2] = {tag, tag};
            std::lock_guard lock(f);
            f.Write(pair, 2);
            if (f.Count() > 2000) f.Skip(f.Count() - (f.Count() % 2) - 2);
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    // Pairs were written under the lock: they never interleave.
    std::vector<uint8_t> rest(static_cast<size_t>(f.Count()));
    f.Read(rest.data(), int(rest.size()));
    ASSERT_EQ(rest.size() % 2, 0u);
    for (size_t i = 0; i < rest.size(); i += 2)
        EXPECT_EQ(rest[i], rest[i + 1]);
}

}  // namespace
}  // namespace quorvalix
