#include "archive/BlockScanner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/PlaintextBuffer.h"

namespace sorvel {
namespace {

// One run of consecutive blocks: read, decrypted and searched by one thread, its finds kept until
// the calling thread hands them on.
struct Run {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  PlaintextBuffer buffer;
  std::vector<DirectoryFragment> fragments;  // the first `found` hold this run's finds; kept for reuse
  std::size_t found = 0;
  std::uint64_t unreadable = 0;
  bool changed = false;
};

// Reads the run's blocks and the start of the block after them (where a group of the run's last
// block may end), then searches each block at each phase.
void scanRun(const ContainerFile& container, Run& run, std::uint64_t end) {
  run.found = 0;
  run.unreadable = 0;
  run.changed = false;
  const bool hasNext = run.first + std::uint64_t{run.count} < end;
  const std::uint32_t toRead = run.count + (hasNext ? 1 : 0);
  const std::size_t tail = hasNext ? kLongestGroup : kBlockSize;
  std::uint8_t* data = run.buffer.reserve(std::size_t{toRead} * kBlockSize);
  run.buffer.markWritten(std::size_t{toRead} * kBlockSize);
  const BlockLoad load = container.decryptor().readBlocksUncached(run.first, toRead, data, tail);
  if (load == BlockLoad::ArchiveChanged) {
    run.changed = true;
    return;
  }
  const std::size_t available = (std::size_t{toRead} - 1) * kBlockSize + tail;
  if (load != BlockLoad::Loaded) {
    // Block by block, so that one unreadable block costs only itself.
    for (std::uint32_t i = 0; i < run.count; ++i) {
      const BlockLoad one =
          container.decryptor().readBlocksUncached(run.first + i, 1, data + std::size_t{i} * kBlockSize);
      if (one == BlockLoad::ArchiveChanged) {
        run.changed = true;
        return;
      }
      if (one != BlockLoad::Loaded) {
        ++run.unreadable;
        std::fill_n(data + std::size_t{i} * kBlockSize, kBlockSize, std::uint8_t{0});
      }
    }
    if (hasNext &&
        container.decryptor().readBlocksUncached(run.first + run.count, 1, data + std::size_t{run.count} * kBlockSize,
                                                 kLongestGroup) != BlockLoad::Loaded) {
      std::fill_n(data + std::size_t{run.count} * kBlockSize, kLongestGroup, std::uint8_t{0});
    }
  }
  for (std::uint32_t i = 0; i < run.count; ++i) {
    const std::size_t offset = std::size_t{i} * kBlockSize;
    const std::size_t length = std::min(available - offset, kBlockSize + kLongestGroup);
    for (const std::size_t phase : kEntryPhases) {
      if (run.found == run.fragments.size()) run.fragments.emplace_back();
      if (BlockScanner::findFragment(run.first + i, static_cast<std::uint32_t>(phase), data + offset, length,
                                     run.fragments[run.found])) {
        ++run.found;
      }
    }
  }
}

unsigned threadsFor(unsigned asked) {
  if (asked != 0) return asked;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

bool BlockScanner::findFragment(std::uint32_t block, std::uint32_t phase, const std::uint8_t* data, std::size_t length,
                                DirectoryFragment& out) {
  out.groups.clear();
  out.block = block;
  out.phase = phase;
  findGroups(data, length, phase, std::min<std::size_t>(length, kBlockSize), out.groups);
  out.straddles = !out.groups.empty() && out.groups.groups.back().end() > kBlockSize;
  return !out.groups.empty();
}

BlockScanner::Outcome BlockScanner::scan(const FragmentSink& sink, const Progress& progress) const {
  const std::uint64_t end = std::min<std::uint64_t>(container_.archiveFile().firstBlockPastEnd(), UINT32_MAX);
  return scan(kFirstDataBlock, end, sink, progress);
}

BlockScanner::Outcome BlockScanner::scan(std::uint32_t first, std::uint64_t end, const FragmentSink& sink,
                                         const Progress& progress) const {
  Outcome outcome;
  first = std::max(first, kFirstDataBlock);
  end = std::min<std::uint64_t>({end, container_.archiveFile().firstBlockPastEnd(), UINT32_MAX});
  if (first >= end) return outcome;
  const std::uint64_t total = end - first;
  const std::uint32_t perRun = std::max<std::uint32_t>(options_.blocksPerRun, 1);
  const std::uint64_t runCount = (total + perRun - 1) / perRun;
  const unsigned threads = threadsFor(options_.threads);

  // Run r is read into slot r % slots, once the run before it in that slot was handed on. Helper
  // threads take the next run in turn; the calling thread hands the runs on in order, and reads
  // runs itself whenever the next one to hand on is not ready, so that no thread waits while a
  // run is left to read.
  const std::size_t slotCount = std::size_t{threads} * 2;
  struct Slot {
    Run run;
    bool done = false;
  };
  std::vector<Slot> slots(slotCount);
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t nextToTake = 0;  // the next run no thread has taken
  std::uint64_t handedOn = 0;    // runs handed on so far
  bool stopping = false;

  // With the lock held: a run that may be taken now, if any.
  auto takeable = [&] { return !stopping && nextToTake < runCount && nextToTake < handedOn + slotCount; };
  // Reads run `r` (taken with the lock held, which this lets go of while it reads).
  auto readRun = [&](std::uint64_t r, std::unique_lock<std::mutex>& held) {
    Slot& slot = slots[r % slotCount];
    slot.run.first = static_cast<std::uint32_t>(first + r * perRun);
    slot.run.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(perRun, end - slot.run.first));
    held.unlock();
    scanRun(container_, slot.run, end);
    held.lock();
    slot.done = true;
    changed.notify_all();
  };
  auto helper = [&] {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return takeable() || stopping || nextToTake >= runCount; });
      if (!takeable()) return;
      readRun(nextToTake++, held);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(helper);
    } catch (const std::exception&) {
      break;  // no thread to be had: the calling thread reads the rest
    }
  }

  std::unique_lock<std::mutex> held(lock);
  for (std::uint64_t r = 0; r < runCount; ++r) {
    Slot& slot = slots[r % slotCount];
    while (!slot.done) {
      if (takeable()) {
        readRun(nextToTake++, held);
      } else {
        changed.wait(held);
      }
    }
    held.unlock();
    Run& run = slot.run;
    bool stop = run.changed;
    outcome.changed = run.changed;
    if (!stop) {
      for (std::size_t f = 0; f < run.found; ++f) sink(run.fragments[f]);
      outcome.blocksScanned += run.count;
      outcome.unreadableBlocks += run.unreadable;
      if (progress && !progress(outcome.blocksScanned, total)) {
        outcome.stopped = true;
        stop = true;
      }
    }
    held.lock();
    slot.done = false;
    ++handedOn;
    if (stop) {
      stopping = true;
      break;
    }
    changed.notify_all();
  }
  stopping = true;
  changed.notify_all();
  held.unlock();
  for (std::thread& thread : helpers) thread.join();
  return outcome;
}

}  // namespace sorvel
