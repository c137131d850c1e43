#include "archive/BlockScanner.h"

#include <algorithm>
#include <exception>
#include <memory>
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
  std::vector<Run> runs(threadsFor(options_.threads));

  std::uint64_t next = first;
  while (next < end) {
    // A round: each run takes the next blocks; the calling thread reads the first run itself.
    std::size_t active = 0;
    for (Run& run : runs) {
      if (next >= end) break;
      run.first = static_cast<std::uint32_t>(next);
      run.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(perRun, end - next));
      next += run.count;
      ++active;
    }
    std::vector<std::thread> helpers;
    std::size_t ownFrom = 0;  // runs from here on are read by the calling thread
    for (std::size_t r = 1; r < active; ++r) {
      try {
        helpers.emplace_back([this, &runs, r, end] { scanRun(container_, runs[r], end); });
      } catch (const std::exception&) {
        break;  // no thread to be had: the calling thread reads the rest
      }
    }
    ownFrom = 1 + helpers.size();
    scanRun(container_, runs[0], end);
    for (std::size_t r = ownFrom; r < active; ++r) scanRun(container_, runs[r], end);
    for (std::thread& helper : helpers) helper.join();

    for (std::size_t r = 0; r < active; ++r) {
      Run& run = runs[r];
      if (run.changed) {
        outcome.changed = true;
        return outcome;
      }
      for (std::size_t f = 0; f < run.found; ++f) sink(run.fragments[f]);
      outcome.blocksScanned += run.count;
      outcome.unreadableBlocks += run.unreadable;
    }
    if (progress && !progress(outcome.blocksScanned, total)) {
      outcome.stopped = true;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace sorvel
