#include "archive/Archive.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/ArchiveHeader.h"
#include "archive/ContentReader.h"
#include "crypto/KeyBlock.h"
#include "crypto/PasswordCheck.h"
#include "platform/FreedMemory.h"

namespace sorvel {

Archive::Archive() = default;

Archive::~Archive() = default;

bool Archive::checkPassword(const std::string& archivePath, const Bytes& passwordBytes) {
  // The check reads through the container's file, the one open() goes on with.
  return container_.archiveFile().openFile(archivePath) && checkPassword(passwordBytes);
}

bool Archive::refuseOpen(std::uint32_t error) {
  // An archive file that changed since it was taken over is refused for that, whatever else
  // its new bytes fail.
  ArchiveFile& file = container_.archiveFile();
  if (file.isOpen() && !file.unchanged()) error = kErrorArchiveChanged;
  file.closeFile();
  if (error != kErrorSuccess) lastError_ = error;
  return false;
}

bool Archive::attach(ReadOnlyFile file) { return container_.archiveFile().adoptFile(std::move(file)); }

bool Archive::checkPassword(const Bytes& passwordBytes) {
  // Reads are left zero where the file is shorter; one that finds nothing at all fails the check.
  std::array<std::uint8_t, kArchiveHeaderSize> bytes{};
  if (container_.archiveFile().file().readAt(0, bytes.data(), bytes.size()) == 0) return false;
  const ArchiveHeader header = ArchiveHeader::parse(bytes.data());
  BlockDecryptor& ciphers = container_.decryptor();
  return sorvel::checkPassword(container_.archiveFile().file(), KeyBlockSealing{header.cipherType, header.keySalt},
                               passwordBytes, ciphers.keyBlockCipher(), ciphers.dataCipher());
}

bool Archive::open(const std::string& archivePath) {
  lastError_ = kErrorSuccess;
  // Read-only: nothing is ever written to the archive, and a read-only archive must extract.
  if (!container_.archiveFile().openFile(archivePath)) return false;
  return open();
}

bool Archive::open() { return open(OpenMode::Whole); }

bool Archive::open(OpenMode mode) {
  lastError_ = kErrorSuccess;
  if (!container_.archiveFile().isOpen()) return false;

  MetadataCopies& copies = container_.copies();
  copies.resetCopies();
  std::array<std::uint8_t, kArchiveHeaderSize> headerBytes{};
  copies.readHeader(headerBytes.data());
  header_ = ArchiveHeader::parse(headerBytes.data());
  const ArchiveHeader& header = header_;
  if (header.headerSignature != kHeaderSignature) return refuseOpen(kErrorSuccess);

  KeyBlock keyBlock;
  CipherContext& keyBlockCipher = container_.decryptor().keyBlockCipher();
  if (copies.loadKeyBlock(keyBlockCipher)) keyBlock = KeyBlock::parse(copies.keyBlock().data());
  // The key block is read: its cipher is spent, and its key schedule (for AES-CFB the password
  // itself) goes.
  keyBlockCipher.setKey({});
  if (!keyBlock.isSigned()) return refuseOpen(kErrorSuccess);
  const KeyRecord& record = keyBlock.record;

  // A table that the file cannot hold is refused rather than allocated.
  std::uint64_t count = record.chainEntryCount;
  statedChainEntries_ = record.chainEntryCount;
  const std::uint64_t size = container_.archiveFile().fileSize();
  if (size < kChainTableOffset || 4 * count > size - kChainTableOffset) {
    if (mode == OpenMode::Whole) return refuseOpen(kErrorHeaderRefused);
    count = size < kChainTableOffset ? 0 : (size - kChainTableOffset) / 4;
  }
  // With a password every data block goes through the data cipher: one that does not exist
  // would leave every block unreadable.
  const CipherContext& dataCipher = container_.decryptor().dataCipher();
  if (dataCipher.hasKey() && !isKnownCipher(dataCipher.type())) {
    return refuseOpen(kErrorHeaderRefused);
  }

  ChainTable& chainTable = container_.chainTable();
  chainTable.resizeChainTable(static_cast<std::uint32_t>(count));
  chainTable.loadChainTable();

  const bool headerValid = header.magicMatches() && header.lastBlock >= kFirstDataBlock &&
                           header.paramWord <= kMaxParamWord &&
                           chainTable.chainEntry(kRootDirectoryBlock) != kFreeBlock;
  if (!headerValid && mode == OpenMode::Whole) return refuseOpen(kErrorHeaderRefused);

  TreeBuilder(chains_, lastError_).build(tree_);
  // What building the tree freed goes back to the host, whatever the threads that come next allocate.
  returnFreedMemory();
  // The header, the key block and the chain table are read without a block load's look at the
  // file: a change since it was taken over is looked for once, now.
  if (!container_.archiveFile().unchanged()) return refuseOpen(kErrorArchiveChanged);
  return true;
}

std::uint64_t Archive::readContent(std::u16string_view path, Bytes& out) {
  ItemRecord record;
  if (!findItem(path, record)) return 0;
  out.clear();
  if (record.size() == 0) return 0;
  out.assign(record.size(), 0);
  ContentReader reader(container_, record.firstBlock(), record.size());
  std::uint64_t done = 0;
  while (done < out.size()) {
    const std::size_t n = reader.read(out.data() + done, out.size() - done);
    if (n == 0) break;
    done += n;
  }
  if (done == 0) out.clear();
  return done;
}

}  // namespace sorvel
