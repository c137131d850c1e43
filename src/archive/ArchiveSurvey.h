#pragma once
// Everything an open archive's stored bytes say about its soundness: its chain table surveyed
// against its tree (ChainSurvey), then every block it stores scanned for directory content
// (BlockScanner), directory entries found in free blocks counting as damage. What `sorvel info`
// shows, and where salvage starts: it takes the chains and the fragments found.
#include <cstdint>

#include "archive/Archive.h"
#include "archive/BlockScanner.h"
#include "archive/ChainSurvey.h"

namespace sorvel {

struct ArchiveSurvey {
  ChainSurveyReport chains;  // block use, every chain, and the damage
  BlockScanner::Outcome scan;
  std::uint64_t fragmentsFound = 0;  // directory fragments the scan found, in any block
  std::uint64_t freeBlocksWithEntries = 0;
  bool complete() const { return !scan.changed && !scan.stopped; }
};

// Surveys `archive` (opened whole or for a survey). Each fragment the scan finds is handed to
// `sink` as well, when one is given, on the calling thread, in block order.
ArchiveSurvey surveyArchive(Archive& archive, const BlockScanner::FragmentSink& sink = {},
                            const BlockScanner::Progress& progress = {}, BlockScanner::Options options = {});

}  // namespace sorvel
