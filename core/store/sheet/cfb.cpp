/*
 * Parses an in-memory compound file and reads named streams out of it. open checks the header,
 * gathers the FAT from the header's sector list and the DIFAT chain, decodes the 128-byte
 * directory entries, and, when the root has data, loads the mini stream and mini FAT. read locates
 * a stream with find, which walks the root's child tree, then uses chain to follow either the FAT
 * over whole sectors or the mini FAT over the mini stream. chain tracks the ids it has visited, so
 * a looping chain fails instead of running forever.
 */
#include "core/store/sheet/cfb.h"

#include <algorithm>

#include "core/store/sheet/bytes.h"

namespace tandor::store::sheet {

namespace {

constexpr std::string_view kMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// Ids above kMaxRegular are markers rather than sectors, and kEndOfChain ends a chain.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;

uint32_t le32_at(std::string_view s, size_t off) {
  // Clamping off keeps substr from throwing when the offset lies past the end.
  ByteReader r(s.substr(std::min(off, s.size())));
  return r.u32();
}

// Folds ASCII letters only, so stream names compare without regard to case.
char16_t lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace

bool is_compound_file(std::string_view bytes) {
  return bytes.substr(0, 8) == kMagic;
}

Result<CompoundFile> CompoundFile::open(std::string_view bytes) {
  if (!is_compound_file(bytes) || bytes.size() < 512) return fail("not a compound file");
  CompoundFile cf(bytes);
  ByteReader h(bytes.substr(0, 512));
  h.skip(0x1E);
  cf.sector_shift_ = h.u16();
  cf.mini_shift_ = h.u16();
  // Only 512- or 4096-byte sectors with 64-byte mini sectors are accepted.
  if ((cf.sector_shift_ != 9 && cf.sector_shift_ != 12) || cf.mini_shift_ != 6) {
    return fail("damaged compound file header");
  }
  h.skip(10);
  uint32_t fat_sectors = h.u32();
  uint32_t dir_start = h.u32();
  h.skip(4);
  cf.mini_cutoff_ = h.u32();
  uint32_t mini_fat_start = h.u32();
  h.skip(4);
  uint32_t difat_start = h.u32();
  h.skip(4);

  const uint32_t ssz = 1u << cf.sector_shift_;
  const uint64_t sectors_in_file = (bytes.size() >> cf.sector_shift_);
  auto sector = [&](uint32_t id) -> std::string_view {
    // The header fills the first sector slot, so id N begins at (N + 1) << shift, e.g. id 2 with
    // shift 9 begins at 1536; marker ids and offsets past the end yield an empty view.
    uint64_t off = (uint64_t{id} + 1) << cf.sector_shift_;
    if (id > kMaxRegular || off >= bytes.size()) return {};
    return bytes.substr(off, ssz);
  };

  // The FAT's sector list: 109 entries in the header, then the DIFAT chain.
  std::vector<uint32_t> fat_ids;
  for (int i = 0; i < 109; ++i) fat_ids.push_back(h.u32());
  uint32_t next = difat_start;
  // The guard caps the DIFAT walk at the number of sectors in the file, so a cyclic DIFAT still
  // ends.
  for (uint64_t guard = 0; next <= kMaxRegular && guard <= sectors_in_file; ++guard) {
    std::string_view s = sector(next);
    if (s.size() < ssz) break;
    // Every slot of a DIFAT sector except the last holds a FAT sector id, e.g. 127 ids for
    // 512-byte sectors; the last slot links to the next DIFAT sector.
    for (uint32_t i = 0; i + 1 < ssz / 4; ++i) fat_ids.push_back(le32_at(s, i * 4));
    next = le32_at(s, ssz - 4);
  }
  // The header's FAT sector count drops the unused slots.
  fat_ids.resize(std::min<size_t>(fat_ids.size(), fat_sectors));
  for (uint32_t id : fat_ids) {
    std::string_view s = sector(id);
    if (s.size() < ssz) break;
    for (uint32_t i = 0; i < ssz / 4; ++i) cf.fat_.push_back(le32_at(s, i * 4));
  }
  if (cf.fat_.empty()) return fail("damaged compound file: no allocation table");

  // UINT64_MAX means no length limit, so the directory chain is read until its end marker.
  TRY_ASSIGN(std::string dir, cf.chain(cf.fat_, dir_start, UINT64_MAX, ssz, false));
  for (size_t off = 0; off + 128 <= dir.size(); off += 128) {
    ByteReader e(std::string_view(dir).substr(off, 128));
    std::string_view raw_name = e.bytes(64);
    uint16_t name_len = e.u16();
    Entry entry;
    entry.type = e.u8();
    e.skip(1);
    entry.left = e.u32();
    entry.right = e.u32();
    entry.child = e.u32();
    e.skip(16 + 4 + 16);
    entry.start = e.u32();
    entry.size = e.u64();
    if (cf.sector_shift_ == 9) entry.size &= 0xFFFFFFFF;  // version 3 files keep junk up there
    // name_len counts bytes, including the zero terminator, e.g. 22 bytes gives 11 units and 10
    // characters.
    size_t units = std::min<size_t>(name_len, 64) / 2;
    if (units > 0) --units;  // the terminating zero
    for (size_t i = 0; i < units; ++i) {
      entry.name += static_cast<char16_t>(static_cast<uint8_t>(raw_name[2 * i]) |
                                          (static_cast<uint8_t>(raw_name[2 * i + 1]) << 8));
    }
    cf.entries_.push_back(std::move(entry));
  }
  if (cf.entries_.empty() || cf.entries_[0].type != 5)
    return fail("damaged compound file: no root");

  const Entry& root = cf.entries_[0];
  // The mini stream is stored as the root's regular chain, and its length is the root's size.
  if (root.size > 0 && root.start <= kMaxRegular) {
    TRY_ASSIGN(cf.mini_stream_, cf.chain(cf.fat_, root.start, root.size, ssz, false));
    TRY_ASSIGN(std::string mini_fat, cf.chain(cf.fat_, mini_fat_start, UINT64_MAX, ssz, false));
    for (size_t i = 0; i + 4 <= mini_fat.size(); i += 4)
      cf.mini_fat_.push_back(le32_at(mini_fat, i));
  }
  return cf;
}

Result<std::string> CompoundFile::chain(const std::vector<uint32_t>& table, uint32_t start,
                                        uint64_t size, uint32_t unit, bool mini) const {
  std::string out;
  // Mini sectors are numbered from the start of the mini stream, so they have no header slot to
  // skip.
  const std::string_view source = mini ? std::string_view(mini_stream_) : bytes_;
  uint32_t id = start;
  // A chain visits each sector once; a sector seen twice means a loop.
  std::vector<bool> seen(table.size());
  while (id != kEndOfChain && out.size() < size) {
    if (id >= table.size() || seen[id]) return fail("damaged compound file: broken chain");
    seen[id] = true;
    uint64_t off = mini ? uint64_t{id} * unit : (uint64_t{id} + 1) * unit;
    if (off >= source.size()) return fail("damaged compound file: sector outside the file");
    out.append(source.substr(off, unit));
    id = table[id];
  }
  // When a size is given, the result is trimmed to exactly that size, and a chain that ends early
  // is an error.
  if (size != UINT64_MAX) {
    if (out.size() < size) return fail("damaged compound file: stream shorter than its size");
    out.resize(size);
  }
  return out;
}

const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
  // Walk the sibling tree of the root's children.
  std::vector<uint32_t> stack{entries_[0].child};
  std::vector<bool> seen(entries_.size());
  while (!stack.empty()) {
    uint32_t i = stack.back();
    stack.pop_back();
    if (i >= entries_.size() || seen[i]) continue;
    seen[i] = true;
    const Entry& e = entries_[i];
    if (e.type == 2 && e.name.size() == name.size() &&
        std::equal(e.name.begin(), e.name.end(), name.begin(), [](char16_t a, char b) {
          return lower(a) == lower(static_cast<char16_t>(b));
        })) {
      return &e;
    }
    stack.push_back(e.left);
    stack.push_back(e.right);
  }
  return nullptr;
}

bool CompoundFile::has(std::string_view name) const {
  return find(name) != nullptr;
}

Result<std::string> CompoundFile::read(std::string_view name) const {
  const Entry* e = find(name);
  if (!e) return fail("no " + std::string(name) + " stream");
  if (e->size == 0) return std::string();
  // Rejects declared sizes far beyond what the file could hold.
  if (e->size > bytes_.size() * 2 + 4096) return fail("damaged compound file: stream size");
  // Streams smaller than the cutoff are read from the mini stream in 64-byte units, e.g. with a
  // cutoff of 4096, a 100-byte stream reads two mini sectors and is trimmed to 100 bytes.
  if (e->size < mini_cutoff_) {
    return chain(mini_fat_, e->start, e->size, 1u << mini_shift_, true);
  }
  return chain(fat_, e->start, e->size, 1u << sector_shift_, false);
}

}  // namespace tandor::store::sheet
