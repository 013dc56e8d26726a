// What a disk keeps when the power fails: the fault host's model of the
// current folder between flushes, for its power cuts.
//
// From the start of a run the model knows, for each file of the folder, its
// bytes as of its last flush and every write since, and for the folder its
// names as of its last flush and every change of a name since (create,
// rename, replace, link, erase), in order. A power cut keeps one durable
// state that a disk may show afterwards:
//   - each write not yet flushed comes back, for each sector it touches
//     (counted from offset 0 of the file), as the sector model allows:
//       * kWholeSectors (512-byte sectors, each written whole or not at
//         all): the write reached the disk whole, not at all, or for some
//         of its sectors;
//       * kGarbage512 and kGarbage4096 (SQLite's pessimistic crash model,
//         its test6.c without atomic-write flags, with 512- and 4096-byte
//         sectors): each sector the write touches holds its old bytes, the
//         write's new bytes, or random bytes over the whole sector, the
//         bytes of the sector that the write did not change included;
//     emptying a file that a create replaced is one more such write, which
//     is kept or not (it has no bytes to garble);
//   - of the name changes since the folder's last flush, an ordered prefix
//     of any length survives;
//   - a file shows under each of its names the bytes that the state gives
//     it: a file renamed before its data were flushed may show, under its
//     new name, only what it held at its last flush (possibly nothing).
// A flush of a file makes its bytes durable; a flush of the folder makes
// its names durable. With `flush_commits_names`, a flush of a file also
// makes every earlier name change durable, as the journal of ext4 commits
// in order; without it only a folder flush does (the stricter reading).
//
// A file's size is metadata, which a disk keeps apart from the sectors of
// its data, and which is never rounded up to a sector: a garbled sector
// shows random bytes from its start to its end or to the end of the file,
// whichever comes first, where the file is as long as it would be with the
// write's part of that sector new. So a garbled sector past the old end of
// the file extends it only as far as the write does, and a garbled sector
// inside it changes no length.
//
// Files are known by the names the folder lists (regular files of the
// current folder only; subfolders are not the program's to write), so the
// model works the same over every host.
#ifndef VORLAK_TESTS_FAULT_HOST_DISK_MODEL_H_
#define VORLAK_TESTS_FAULT_HOST_DISK_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "testing/file_bytes.h"

namespace vorlak {
namespace fault {

// The sector of the whole-sector model.
constexpr std::size_t kSectorSize = 512;

// What a power cut may do to the sectors of a pending write (above).
enum class SectorModel {
  kWholeSectors,
  kGarbage512,
  kGarbage4096,
};

// 512 or 4096.
std::size_t SectorSizeOf(SectorModel model);
// True for the models that may leave random bytes in a sector.
bool Garbles(SectorModel model);
// "WholeSectors", "Garbage512", "Garbage4096".
const char* SectorModelName(SectorModel model);

// What one sector of a pending write holds after a cut.
enum class Sector : std::uint8_t {
  kOld,      // the write did not reach it: what the sector held before
  kNew,      // the write reached it
  kGarbage,  // random bytes over the whole sector
};

// One write since its file's last flush.
struct PendingWrite {
  int file = -1;  // the model's number of the file
  std::uint64_t offset = 0;
  Bytes bytes;
  // The file was emptied (a create that replaced it); no bytes.
  bool empties = false;

  // The sectors of `sector_size` bytes it touches, counted from offset 0 of
  // the file: one for an emptying or an empty write.
  std::size_t Sectors(std::size_t sector_size = kSectorSize) const;
};

// One durable state: how many of the pending name changes survive, and for
// each pending write (in order) what each of its sectors holds, under the
// sector model `model`. A garbled sector holds bytes drawn from `seed`, the
// file and the sector's number: the same state gives the same files.
struct DurableState {
  std::string what;  // how the state was chosen, for messages
  std::size_t names_kept = 0;
  std::vector<std::vector<Sector>> sectors;
  SectorModel model = SectorModel::kWholeSectors;
  std::uint64_t seed = 0;
};

// The folder's names: each name, as the folder spells it, to its file.
using Names = std::map<std::string, int>;

// What was pending when the power failed, frozen.
class PowerCut {
 public:
  const std::vector<PendingWrite>& PendingWrites() const { return writes_; }

  // The folder's files as the disk would hold them in `state`.
  FileTree FilesIn(const DurableState& state) const;

  // Every name that held a file at some time of the run: those that Apply
  // removes before it writes a state's files.
  const std::set<std::string>& KnownNames() const { return known_names_; }

  // Makes the real folder `folder` show `state`: every file the run could
  // have written is removed, then the state's files are written. Files the
  // model never knew (in subfolders, or not regular) are left alone.
  void Apply(const DurableState& state, const std::string& folder) const;

  // A small fixed set of states that `model` allows, the same for the same
  // seed. For kWholeSectors: everything kept; everything pending dropped;
  // each prefix of the name changes with all writes kept and with none;
  // every sector prefix of each pending write that spans several sectors
  // (the writes before it kept, those after it dropped); and `mixes` seeded
  // random mixes. For the garbage models: everything kept; everything
  // pending dropped; every touched sector garbled, the name changes kept;
  // each sector of a file that pending writes touch garbled alone, once
  // with everything else kept and once with everything else dropped; and
  // `mixes` seeded random mixes of old, new and garbled sectors. (The
  // sectors are those of the file, not of each write: a rebuild's hundred
  // small writes into one sector give two states, not two hundred.)
  std::vector<DurableState> TypicalStates(
      std::uint64_t seed, int mixes,
      SectorModel model = SectorModel::kWholeSectors) const;

 private:
  friend class DiskModel;
  struct File {
    Bytes durable;  // as of its last flush; empty for a new file
  };
  std::vector<DurableState> WholeSectorStates(std::uint64_t seed,
                                              int mixes) const;
  std::vector<DurableState> GarbageStates(std::uint64_t seed, int mixes,
                                          SectorModel model) const;
  // A name of the model's file `file`, for messages.
  std::string NameOf(int file) const;
  std::vector<File> files_;
  Names durable_names_;
  std::vector<Names> name_states_;  // the names after each pending change
  std::vector<PendingWrite> writes_;
  std::set<std::string> known_names_;  // every name that ever held a file
};

// The model of one run, fed by the fault host after each host call.
class DiskModel {
 public:
  // Forgets everything and takes the current folder as it stands: every
  // file in it is durable.
  void Start(bool flush_commits_names);

  // The names of the regular files in the current folder now.
  static std::set<std::string> Listing();

  // Call before a call that may change names: the names as they stand are
  // kept for the matching After... routine. (Kept here, not handed back:
  // a power cut jumps out of the call, past every local's destructor.)
  void NoteNamesBefore();

  void AfterOpen(HostFile handle, const std::string& name);
  void AfterCreate(HostFile handle, const std::string& name);
  // A call that may have made the empty file `name` without handing it out
  // for writing (the lock's file).
  void AfterMake(const std::string& name);
  void AfterErase();
  // A rename, a replace or a second name (a link).
  void AfterRename(const std::string& from, const std::string& to);
  void AfterSeek(HostFile handle, std::uint64_t offset);
  void AfterRead(HostFile handle, std::uint32_t done);
  void AfterWrite(HostFile handle, const void* data, std::uint32_t done);
  // `done` bytes copied from the position of `from` to that of `to`.
  void AfterCopy(HostFile from, HostFile to, std::uint64_t done);
  void AfterFlush(HostFile handle);
  void AfterFlushFolder();
  void AfterClose(HostFile handle);

  // What is pending now.
  PowerCut Freeze() const;

 private:
  struct Open {
    int file;
    std::uint64_t position;
  };
  struct File {
    Bytes durable;
    Bytes current;
  };
  int FileOf(HostFile handle) const;
  void NamesChanged();
  std::set<std::string> NameSet() const;

  bool flush_commits_names_ = true;
  std::vector<File> files_;
  Names names_;
  Names durable_names_;
  std::vector<Names> name_states_;
  std::vector<PendingWrite> writes_;
  std::set<std::string> known_names_;
  std::map<HostFile, Open> open_;
  std::set<std::string> before_;  // NoteNamesBefore's
};

// The name of `names` that the program's `name` refers to: the name as
// spelled, else the first in byte order that equals it ignoring ASCII case;
// nullopt when none does, or when `name` is not a plain name of the
// current folder.
std::optional<std::string> Resolve(const std::set<std::string>& names,
                                   const std::string& name);

}  // namespace fault
}  // namespace vorlak

#endif  // VORLAK_TESTS_FAULT_HOST_DISK_MODEL_H_
