/*
 * Follows a run's file calls in memory and works out which files a power cut could leave. The
 * After methods keep a durable and a current content for a file, the list of pending writes, and a
 * snapshot of the name map after a change of names; a flush makes a file's content durable and
 * drops its pending writes. Freeze copies this into a PowerCut, which lists possible states and
 * builds the files of one. Start comes first, and NoteNamesBefore must run before a call that
 * creates, makes, erases or renames, because the method after it compares against those names.
 */
#include "fault_host/disk_model.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "testing/pictures.h"

namespace vorlak {
namespace fault {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters alone, whatever the locale: 'a' (97) becomes 'A' (65), and bytes outside a
// to z stay as they are.
char Folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Folded(a[i]) != Folded(b[i])) {
      return false;
    }
  }
  return true;
}

// Puts `bytes` at `offset` of `file`, which grows with zeros as needed.
void Place(Bytes& file, std::uint64_t offset, std::string_view bytes) {
  std::size_t at = static_cast<std::size_t>(offset);
  if (file.size() < at + bytes.size()) {
    file.resize(at + bytes.size(), '\0');
  }
  file.replace(at, bytes.size(), bytes);
}

}  // namespace

// Finds the spelling under which the folder holds `name`. An exact match wins over one that
// differs in case; failing that, the first in set order is taken: with A.DAT and a.dat present,
// "a.dat" gives itself but "A.dat" gives A.DAT. A name with a separator or a colon reaches outside
// the flat folder and is not modelled.
std::optional<std::string> Resolve(const std::set<std::string>& names,
                                   const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) {
    return std::nullopt;
  }
  if (names.count(name) != 0) {
    return name;
  }
  for (const std::string& candidate : names) {
    if (SameIgnoringCase(candidate, name)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::size_t SectorSizeOf(SectorModel model) {
  return model == SectorModel::kGarbage4096 ? 4096 : kSectorSize;
}

bool Garbles(SectorModel model) { return model != SectorModel::kWholeSectors; }

const char* SectorModelName(SectorModel model) {
  switch (model) {
    case SectorModel::kWholeSectors:
      return "WholeSectors";
    case SectorModel::kGarbage512:
      return "Garbage512";
    case SectorModel::kGarbage4096:
      return "Garbage4096";
  }
  return "?";
}

// Counts the sectors touched, not the bytes divided by the size: 4 bytes at offset 510 touch
// sectors 0 and 1 of 512 bytes, so 2. An emptying takes one slot, to be kept or dropped as a
// whole. The early return also keeps offset 0 with no bytes from wrapping below zero.
std::size_t PendingWrite::Sectors(std::size_t sector_size) const {
  if (empties || bytes.empty()) {
    return 1;
  }
  std::uint64_t first = offset / sector_size;
  std::uint64_t last = (offset + bytes.size() - 1) / sector_size;
  return static_cast<std::size_t>(last - first + 1);
}

namespace {

// The random bytes of sector `sector` (counted from offset 0) of the
// model's file `file` in a state of seed `seed`: the first `n` of them.
Bytes Garbage(std::uint64_t seed, int file, std::uint64_t sector,
              std::size_t n) {
  // The state's own index is not part of this, so overlapping writes that garble one sector agree
  // on its bytes. The file number sits in the bits from 48 up, clear of any sector number below
  // 2^48.
  std::uint64_t own =
      SplitMix(seed).Next() ^ (static_cast<std::uint64_t>(file) << 48) ^ sector;
  return RandomBytes(n, SplitMix(own).Next());
}

}  // namespace

// ---------------------------------------------------------------------------
// The frozen cut.

FileTree PowerCut::FilesIn(const DurableState& state) const {
  const std::size_t sector_size = SectorSizeOf(state.model);
  // Name changes survive as a prefix of their order: 0 takes the durable names, and k takes the
  // snapshot made after the k-th change. A later change is thus not kept without the earlier ones.
  const Names& names = state.names_kept == 0
                           ? durable_names_
                           : name_states_[state.names_kept - 1];
  std::map<int, Bytes> contents;
  for (const auto& entry : names) {
    int file = entry.second;
    // Two names can stand for one file number, so its content is worked out once and shared.
    if (contents.count(file) != 0) {
      continue;
    }
    Bytes bytes = files_[static_cast<std::size_t>(file)].durable;
    // Writes are replayed in call order over the durable bytes, so that a later one covers an
    // earlier one where they overlap. state.sectors runs parallel to writes_, with a slot per
    // touched sector; a state must therefore come from this same cut and carry the model its slots
    // were counted with.
    for (std::size_t j = 0; j < writes_.size(); ++j) {
      const PendingWrite& write = writes_[j];
      if (write.file != file) {
        continue;
      }
      const std::vector<Sector>& held = state.sectors[j];
      if (write.empties) {
        // No bytes to garble: a garbled emptying is an emptying.
        if (held[0] != Sector::kOld) {
          bytes.clear();
        }
        continue;
      }
      const std::uint64_t first = write.offset / sector_size;
      const std::uint64_t end = write.offset + write.bytes.size();
      for (std::size_t s = 0; s < held.size(); ++s) {
        const std::uint64_t sector_from = (first + s) * sector_size;
        const std::uint64_t sector_to = sector_from + sector_size;
        if (held[s] == Sector::kGarbage) {
          // The whole sector, but only as far as the file reaches with the
          // write's part of this sector in it: its size is metadata.
          std::uint64_t to = std::min<std::uint64_t>(
              sector_to, std::max<std::uint64_t>(bytes.size(), end));
          // With 512-byte sectors, a 600-byte write at offset 0 to an empty file has its sector 1
          // garbled from byte 512 to 599, not to 1023.
          Place(bytes, sector_from,
                Garbage(state.seed, file, first + s,
                        static_cast<std::size_t>(to - sector_from)));
          continue;
        }
        if (held[s] != Sector::kNew) {
          continue;
        }
        // Cuts the write to this sector: 100 bytes at offset 500 give bytes 500 to 511 for sector
        // 0 and 512 to 599 for sector 1. If sector 0 was lost and the file was shorter, Place
        // fills the gap with zeros.
        std::uint64_t from = std::max<std::uint64_t>(write.offset, sector_from);
        std::uint64_t to = std::min<std::uint64_t>(end, sector_to);
        Place(bytes, from,
              std::string_view(write.bytes)
                  .substr(static_cast<std::size_t>(from - write.offset),
                          static_cast<std::size_t>(to - from)));
      }
    }
    contents[file] = bytes;
  }
  FileTree tree;
  for (const auto& [name, file] : names) {
    tree[name] = contents[file];
  }
  return tree;
}

void PowerCut::Apply(const DurableState& state,
                     const std::string& folder) const {
  std::error_code error;
  // Goes through the names the run has had at any time, not just those of the state; otherwise a
  // file missing from the state would survive from the run or from a state applied before. Links
  // and folders are left in place.
  for (const std::string& name : known_names_) {
    fs::path path = fs::path(folder) / name;
    if (fs::symlink_status(path, error).type() == fs::file_type::regular) {
      fs::remove(path, error);
    }
  }
  WriteTree(folder, FilesIn(state));
}

std::vector<DurableState> PowerCut::TypicalStates(std::uint64_t seed, int mixes,
                                                  SectorModel model) const {
  return Garbles(model) ? GarbageStates(seed, mixes, model)
                        : WholeSectorStates(seed, mixes);
}

// Lists the two extremes, the other pairs of a name prefix with writes all kept or all dropped,
// the cuts inside a write, and the random mixes. With 2 name changes, one write of 3 sectors and 5
// mixes that makes 6 + 2 + 5 = 13 states.
std::vector<DurableState> PowerCut::WholeSectorStates(std::uint64_t seed,
                                                      int mixes) const {
  const std::size_t names = name_states_.size();
  std::vector<DurableState> states;
  auto uniform = [&](std::string what, std::size_t kept_names, bool kept) {
    DurableState state{
        std::move(what), kept_names, {}, SectorModel::kWholeSectors, seed};
    // A dropped write gets its slots too, since FilesIn finds them by the write's index.
    for (const PendingWrite& write : writes_) {
      state.sectors.emplace_back(write.Sectors(),
                                 kept ? Sector::kNew : Sector::kOld);
    }
    return state;
  };
  states.push_back(uniform("everything kept", names, true));
  states.push_back(uniform("everything pending dropped", 0, false));
  for (std::size_t k = 0; k <= names; ++k) {
    for (bool kept : {true, false}) {
      // These two pairs are the extremes added above.
      if ((k == names && kept) || (k == 0 && !kept)) {
        continue;
      }
      states.push_back(
          uniform(std::to_string(k) + " of " + std::to_string(names) +
                      " name changes, writes " + (kept ? "kept" : "dropped"),
                  k, kept));
    }
  }
  for (std::size_t j = 0; j < writes_.size(); ++j) {
    std::size_t sectors = writes_[j].Sectors();
    // Stops short of the full count, so a write of one sector has no cut.
    for (std::size_t prefix = 1; prefix < sectors; ++prefix) {
      DurableState state = uniform("pending write " + std::to_string(j + 1) +
                                       " cut after " + std::to_string(prefix) +
                                       " of its " + std::to_string(sectors) +
                                       " sectors, the writes before it kept",
                                   names, false);
      // uniform left all slots old; the writes before j are now set to new, and those after it
      // stay dropped.
      for (std::size_t i = 0; i < j; ++i) {
        state.sectors[i].assign(state.sectors[i].size(), Sector::kNew);
      }
      std::fill(state.sectors[j].begin(),
                state.sectors[j].begin() + static_cast<std::ptrdiff_t>(prefix),
                Sector::kNew);
      states.push_back(state);
    }
  }
  SplitMix random(seed);
  for (int mix = 0; mix < mixes; ++mix) {
    DurableState state =
        uniform("random mix " + std::to_string(mix + 1) + " of seed " +
                    std::to_string(seed),
                random.Below(static_cast<std::uint32_t>(names + 1)), false);
    for (std::vector<Sector>& reached : state.sectors) {
      switch (random.Below(3)) {
        case 0:
          reached.assign(reached.size(), Sector::kNew);
          break;
        // The slots are old already, so this write is dropped. The default case draws sector by
        // sector and can lose one in the middle, which the prefix cuts above do not show.
        case 1:
          break;
        default:
          for (std::size_t s = 0; s < reached.size(); ++s) {
            reached[s] = random.Below(2) == 0 ? Sector::kNew : Sector::kOld;
          }
          break;
      }
    }
    states.push_back(state);
  }
  return states;
}

std::vector<DurableState> PowerCut::GarbageStates(std::uint64_t seed, int mixes,
                                                  SectorModel model) const {
  const std::size_t size = SectorSizeOf(model);
  const std::size_t names = name_states_.size();
  std::vector<DurableState> states;
  // States that give the same files are tried once: the garbage of a
  // sector depends on the seed, the file and the sector alone.
  std::set<std::pair<std::size_t, std::vector<std::vector<Sector>>>> seen;
  auto add = [&](DurableState state) {
    // The description is not part of the key, so of two equal states the one added first gives its
    // wording.
    if (seen.emplace(state.names_kept, state.sectors).second) {
      states.push_back(std::move(state));
    }
  };
  auto uniform = [&](std::string what, std::size_t kept_names, Sector held) {
    DurableState state{std::move(what), kept_names, {}, model, seed};
    for (const PendingWrite& write : writes_) {
      state.sectors.emplace_back(write.Sectors(size), held);
    }
    return state;
  };
  add(uniform("everything kept", names, Sector::kNew));
  add(uniform("everything pending dropped", 0, Sector::kOld));
  add(uniform(std::string("every sector of every pending write garbled") +
                  (names == 0 ? "" : ", the name changes kept"),
              names, Sector::kGarbage));
  // Each sector of a file that pending writes touch, garbled alone (in
  // every write that touches it), in the order the writes first touch them.
  std::vector<std::pair<int, std::uint64_t>> touched;
  for (const PendingWrite& write : writes_) {
    // An emptying has no bytes to garble, and its offset names no sector.
    if (write.empties) {
      continue;
    }
    for (std::size_t s = 0; s < write.Sectors(size); ++s) {
      std::pair<int, std::uint64_t> sector{write.file, write.offset / size + s};
      // A search in the vector, rather than a set, keeps the order of first touch.
      if (std::find(touched.begin(), touched.end(), sector) == touched.end()) {
        touched.push_back(sector);
      }
    }
  }
  for (const auto& [file, sector] : touched) {
    for (bool kept : {true, false}) {
      DurableState state =
          uniform("sector " + std::to_string(sector) + " (bytes " +
                      std::to_string(sector * size) + " to " +
                      std::to_string((sector + 1) * size - 1) + ") of " +
                      NameOf(file) + " garbled, everything else pending " +
                      (kept ? "kept" : "dropped"),
                  kept ? names : 0, kept ? Sector::kNew : Sector::kOld);
      // The sector is garbled in all writes that touch it, since a later one replayed as new would
      // lay good bytes over the garbage. The slot is counted from the write's first sector: 5000
      // bytes at offset 5000 touch sectors 1 and 2 of 4096 bytes, so sector 2 is slot 1.
      for (std::size_t j = 0; j < writes_.size(); ++j) {
        const PendingWrite& write = writes_[j];
        std::uint64_t first = write.offset / size;
        if (write.file == file && !write.empties && first <= sector &&
            sector < first + write.Sectors(size)) {
          state.sectors[j][static_cast<std::size_t>(sector - first)] =
              Sector::kGarbage;
        }
      }
      add(std::move(state));
    }
  }
  SplitMix random(seed);
  for (int mix = 0; mix < mixes; ++mix) {
    DurableState state = uniform(
        "random mix " + std::to_string(mix + 1) + " of seed " +
            std::to_string(seed) + " with garbled sectors",
        random.Below(static_cast<std::uint32_t>(names + 1)), Sector::kOld);
    for (std::vector<Sector>& held : state.sectors) {
      switch (random.Below(4)) {
        case 0:
          held.assign(held.size(), Sector::kNew);
          break;
        case 1:
          break;
        case 2:
          held.assign(held.size(), Sector::kGarbage);
          break;
        default:
          for (std::size_t s = 0; s < held.size(); ++s) {
            // Relies on the values of Sector being 0 to 2. An emptying that draws garbage is
            // treated by FilesIn as done.
            held[s] = static_cast<Sector>(random.Below(3));
          }
          break;
      }
    }
    add(std::move(state));
  }
  return states;
}

// Looks in the durable names first, then in the latest ones. A file named only in a snapshot
// between the two gets the fallback text, which serves descriptions alone.
std::string PowerCut::NameOf(int file) const {
  for (const Names* names :
       {&durable_names_,
        name_states_.empty() ? &durable_names_ : &name_states_.back()}) {
    for (const auto& [name, named] : *names) {
      if (named == file) {
        return name;
      }
    }
  }
  return "a file with no name";
}

// ---------------------------------------------------------------------------
// The model of a run.

std::set<std::string> DiskModel::Listing() {
  std::set<std::string> names;
  std::error_code error;
  // An error ends the walk without an exception, and the names found so far are returned.
  for (fs::directory_iterator it(".", error), end; !error && it != end;
       it.increment(error)) {
    // symlink_status does not follow links, so a link to a regular file is left out, as Apply
    // leaves it alone too.
    if (it->symlink_status(error).type() == fs::file_type::regular) {
      names.insert(it->path().filename().string());
    }
  }
  return names;
}

void DiskModel::Start(bool flush_commits_names) {
  *this = DiskModel();
  // Set after the reset, which would otherwise wipe it.
  flush_commits_names_ = flush_commits_names;
  for (const std::string& name : Listing()) {
    Bytes bytes = ReadFileBytes(name).value_or("");
    // What lies in the folder at the start counts as durable. The index in files_ is the file's
    // number; the list only grows until the next Start, so the numbers held in names_, open_ and
    // writes_ stay valid.
    files_.push_back(File{bytes, bytes});
    names_[name] = static_cast<int>(files_.size() - 1);
    known_names_.insert(name);
  }
  durable_names_ = names_;
}

void DiskModel::NoteNamesBefore() { before_ = NameSet(); }

std::set<std::string> DiskModel::NameSet() const {
  std::set<std::string> names;
  for (const auto& entry : names_) {
    names.insert(entry.first);
  }
  return names;
}

// Gives -1 for a handle the model does not follow, such as one opened on a name that Resolve
// refused.
int DiskModel::FileOf(HostFile handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? -1 : it->second.file;
}

void DiskModel::NamesChanged() {
  // The whole map is stored, not the difference, so that a cut can pick any snapshot by its index.
  name_states_.push_back(names_);
  for (const auto& entry : names_) {
    known_names_.insert(entry.first);
  }
}

void DiskModel::AfterOpen(HostFile handle, const std::string& name) {
  // The model's own names are asked here, because opening changes none. If the name is unknown the
  // handle is not recorded, and later calls on it are ignored.
  std::optional<std::string> found = Resolve(NameSet(), name);
  if (found) {
    open_[handle] = Open{names_[*found], 0};
  }
}

void DiskModel::AfterCreate(HostFile handle, const std::string& name) {
  const std::set<std::string>& before = before_;
  // The file exists by now, so the folder itself tells which spelling it got.
  std::optional<std::string> made = Resolve(Listing(), name);
  if (!made) {
    return;
  }
  auto existing = names_.find(*made);
  if (before.count(*made) != 0 && existing != names_.end()) {
    // A file replaced by the create is emptied in place: a write of its own.
    int file = existing->second;
    // The emptying is pending like any other write: the current content is cleared, but the
    // durable one stays until a flush, and a cut may bring the old bytes back.
    writes_.push_back(PendingWrite{file, 0, "", true});
    files_[static_cast<std::size_t>(file)].current.clear();
    open_[handle] = Open{file, 0};
    return;
  }
  // A new number even if the name was used before, so pending writes to an erased file cannot
  // reach its successor.
  files_.push_back(File{"", ""});
  int file = static_cast<int>(files_.size() - 1);
  names_[*made] = file;
  NamesChanged();
  open_[handle] = Open{file, 0};
}

void DiskModel::AfterMake(const std::string& name) {
  std::optional<std::string> made = Resolve(Listing(), name);
  // A name that was there before means nothing was made; without a handle there is no position to
  // record.
  if (!made || before_.count(*made) != 0 || names_.count(*made) != 0) {
    return;
  }
  files_.push_back(File{"", ""});
  names_[*made] = static_cast<int>(files_.size() - 1);
  NamesChanged();
}

void DiskModel::AfterErase() {
  const std::set<std::string>& before = before_;
  std::set<std::string> after = Listing();
  bool changed = false;
  for (const std::string& name : before) {
    // Compares the folder before and after, so an erase that failed changes nothing. Only the name
    // goes: the file keeps its number, and an open handle can still write to it.
    if (after.count(name) == 0 && names_.erase(name) != 0) {
      changed = true;
    }
  }
  if (changed) {
    NamesChanged();
  }
}

void DiskModel::AfterRename(const std::string& from, const std::string& to) {
  const std::set<std::string>& before = before_;
  std::optional<std::string> source = Resolve(before, from);
  if (!source || names_.count(*source) == 0) {
    return;
  }
  int file = names_[*source];
  std::set<std::string> after = Listing();
  // Vanished names go before the target is set. Renaming X.TMP (file 3) over X.DAT (file 1) drops
  // X.TMP and points X.DAT to 3, while older snapshots still lead to file 1. NamesChanged runs
  // once at the end, so no state shows half a rename.
  for (const std::string& name : before) {
    if (after.count(name) == 0) {
      names_.erase(name);
    }
  }
  std::optional<std::string> target = Resolve(after, to);
  if (target) {
    names_[*target] = file;
  }
  NamesChanged();
}

void DiskModel::AfterSeek(HostFile handle, std::uint64_t offset) {
  auto it = open_.find(handle);
  if (it != open_.end()) {
    it->second.position = offset;
  }
}

void DiskModel::AfterRead(HostFile handle, std::uint32_t done) {
  auto it = open_.find(handle);
  if (it != open_.end()) {
    // Moves by the count really read, so that a write after a short read lands at the right
    // offset.
    it->second.position += done;
  }
}

void DiskModel::AfterWrite(HostFile handle, const void* data,
                           std::uint32_t done) {
  auto it = open_.find(handle);
  if (it == open_.end() || done == 0) {
    return;
  }
  Open& open = it->second;
  Bytes bytes(static_cast<const char*>(data), done);
  // Records the bytes twice: as a pending write that a cut may lose or tear, and in the current
  // content, which a flush makes durable and AfterCopy reads.
  writes_.push_back(PendingWrite{open.file, open.position, bytes, false});
  Place(files_[static_cast<std::size_t>(open.file)].current, open.position,
        bytes);
  open.position += done;
}

void DiskModel::AfterCopy(HostFile from, HostFile to, std::uint64_t done) {
  auto source = open_.find(from);
  if (source == open_.end() || done == 0) {
    return;
  }
  const Bytes& bytes =
      files_[static_cast<std::size_t>(source->second.file)].current;
  std::size_t at = static_cast<std::size_t>(source->second.position);
  // A copy is modelled as a read and a write. The check on the size matters because substr throws
  // past the end; what the model does not hold is padded with zeros up to `done`. `copied` is a
  // string of its own, so AfterWrite may change the source's file.
  Bytes copied = at < bytes.size()
                     ? bytes.substr(at, static_cast<std::size_t>(done))
                     : Bytes();
  copied.resize(static_cast<std::size_t>(done), '\0');
  source->second.position += done;
  AfterWrite(to, copied.data(), static_cast<std::uint32_t>(copied.size()));
}

void DiskModel::AfterFlush(HostFile handle) {
  int file = FileOf(handle);
  if (file < 0) {
    return;
  }
  File& flushed = files_[static_cast<std::size_t>(file)];
  // Covers the file, not the handle: writes made through other handles become durable too.
  // remove_if keeps the order of the remaining writes, which the replay needs. Unless
  // flush_commits_names_ is set, the file's name may still be lost.
  flushed.durable = flushed.current;
  writes_.erase(std::remove_if(writes_.begin(), writes_.end(),
                               [file](const PendingWrite& write) {
                                 return write.file == file;
                               }),
                writes_.end());
  if (flush_commits_names_) {
    AfterFlushFolder();
  }
}

void DiskModel::AfterFlushFolder() {
  // From here names_kept 0 means the present names. The contents stay pending, and known_names_ is
  // kept so that Apply can still remove older names.
  durable_names_ = names_;
  name_states_.clear();
}

// Closing is no flush: the pending writes stay in the list and can still be lost.
void DiskModel::AfterClose(HostFile handle) { open_.erase(handle); }

PowerCut DiskModel::Freeze() const {
  PowerCut cut;
  for (const File& file : files_) {
    // The current content is left out, as a cut rebuilds it from durable bytes and pending writes.
    // All of it is copied, so the run can go on without changing the cut.
    cut.files_.push_back(PowerCut::File{file.durable});
  }
  cut.durable_names_ = durable_names_;
  cut.name_states_ = name_states_;
  cut.writes_ = writes_;
  cut.known_names_ = known_names_;
  return cut;
}

}  // namespace fault
}  // namespace vorlak
