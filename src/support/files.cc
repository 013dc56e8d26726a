#include "support/files.h"

#include "front/fatal.h"
#include "support/names.h"

namespace vorlak {

namespace {

// Stores a failure without overwriting one that is already pending.
void Note(std::uint16_t error) {
  if (error != 0 && IoStatus == 0) {
    IoStatus = error;
  }
}

ShortString Cut(const ShortString& name) { return name.Sub(0, kFileNameLimit); }

}  // namespace

void OpenFile(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = Cut(name);
  Note(HostOpen(cut.c_str(), &file));
}

void MakeFile(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = Cut(name);
  Note(HostCreate(cut.c_str(), &file));
}

void MakeNewFile(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = Cut(name);
  Note(HostCreateNew(cut.c_str(), &file));
}

void ReadBlock(HostFile file, void* data, std::uint32_t size) {
  if (file == kNoFile) {
    Note(103);
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostRead(file, data, size, &done);
  Note(error != 0 ? error : (done < size ? 100 : 0));
}

void WriteBlock(HostFile file, const void* data, std::uint32_t size) {
  if (file == kNoFile) {
    Note(103);
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostWrite(file, data, size, &done);
  Note(error != 0 ? error : (done < size ? 101 : 0));
}

void SeekFile(HostFile file, std::uint32_t offset) {
  Note(file == kNoFile ? 103 : HostSeek(file, offset));
}

std::uint32_t FileSize(HostFile file) {
  if (file == kNoFile) {
    Note(103);
    return 0;
  }
  std::uint32_t size = 0;
  std::uint16_t error = HostSize(file, &size);
  Note(error);
  return error == 0 ? size : 0;
}

void CloseFile(HostFile& file) {
  if (file == kNoFile) {
    Note(103);
    return;
  }
  Note(HostClose(file));
  file = kNoFile;
}

void RenameFile(const ShortString& from, const ShortString& to) {
  ShortString cut_from = Cut(from);
  ShortString cut_to = Cut(to);
  Note(HostRename(cut_from.c_str(), cut_to.c_str()));
}

bool FileExists(const ShortString& name) {
  HostFile file = kNoFile;
  OpenFile(file, name);
  // This open tests its own outcome: reading the code clears it.
  std::uint16_t error = IoStatus;
  IoStatus = 0;
  if (error != 0) {
    return false;
  }
  CloseFile(file);
  CheckIo();
  return true;
}

void EraseFile(const ShortString& name) {
  ShortString cut = Cut(name);
  Note(HostDelete(cut.c_str()));
  CheckIo();
}

}  // namespace vorlak
