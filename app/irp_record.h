// One captured event of a monitored port (a request on its way down, or its
// completion), with the session totals and port state the record store keeps.
// Records are created by MakeIrpRecord and always shared, never copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

// The name of a monitored port as a record keeps it: one shared, immutable
// copy per distinct name, so a session of millions of records holds each name
// once. Two names are equal when their texts are equal, compared as they are.
class PortName {
  struct Node;

 public:
  PortName() noexcept = default;
  PortName(std::wstring_view text) : m_node(Intern(text)) {}  // NOLINT: reads like the text
  PortName(const std::wstring& text) : PortName(std::wstring_view(text)) {}
  PortName(const wchar_t* text) : PortName(std::wstring_view(text)) {}
  PortName(const PortName& other) noexcept : m_node(other.m_node) { Retain(m_node); }
  PortName(PortName&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }
  ~PortName() { Release(m_node); }
  PortName& operator=(PortName other) noexcept {
    std::swap(m_node, other.m_node);
    return *this;
  }
  PortName& operator=(std::wstring_view text) { return *this = PortName(text); }
  PortName& operator=(const std::wstring& text) { return *this = PortName(text); }
  PortName& operator=(const wchar_t* text) { return *this = PortName(text); }

  const std::wstring& str() const noexcept;
  operator const std::wstring&() const noexcept { return str(); }  // NOLINT
  operator std::wstring_view() const noexcept { return str(); }    // NOLINT
  bool empty() const noexcept { return m_node == nullptr; }
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().size(); }
  const wchar_t* c_str() const noexcept { return str().c_str(); }
  const wchar_t* data() const noexcept { return str().data(); }
  std::wstring::const_iterator begin() const noexcept { return str().begin(); }
  std::wstring::const_iterator end() const noexcept { return str().end(); }
  wchar_t operator[](std::size_t i) const noexcept { return str()[i]; }

  // Interned names are equal exactly when they are the same name.
  friend bool operator==(const PortName& a, const PortName& b) noexcept { return a.m_node == b.m_node; }
  friend bool operator==(const PortName& a, std::wstring_view b) noexcept { return std::wstring_view(a.str()) == b; }
  friend bool operator==(const PortName& a, const std::wstring& b) noexcept { return a.str() == b; }
  friend bool operator==(const PortName& a, const wchar_t* b) noexcept { return a.str() == b; }
  friend auto operator<=>(const PortName& a, const PortName& b) noexcept { return a.str() <=> b.str(); }

  // Names interned and still in use (for tests and measurements).
  static std::size_t InternedCount();

  // Copies of one name for many records made in a row on one thread (a
  // session being loaded): the shared count is taken in batches rather than
  // once for every copy. The name must stay held elsewhere meanwhile.
  class Copies {
   public:
    explicit Copies(const PortName& name) noexcept : m_node(name.m_node) {}
    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;
    ~Copies() {
      for (; m_reserved != 0; --m_reserved) Release(m_node);
    }
    void AssignTo(PortName& target) noexcept {
      if (target.m_node == m_node) return;
      if (m_node != nullptr) {
        if (m_reserved == 0) {
          AddUses(m_node, kBatch);
          m_reserved = kBatch;
        }
        --m_reserved;  // the target takes one of the counts reserved
      }
      Node* const old = target.m_node;
      target.m_node = m_node;
      if (old != nullptr) Release(old);
    }

   private:
    static constexpr std::size_t kBatch = 1024;
    Node* m_node;
    std::size_t m_reserved = 0;
  };

 private:
  static void AddUses(Node* node, std::size_t n) noexcept;
  static Node* Intern(std::wstring_view text);
  static void Retain(Node* node) noexcept;
  static void Release(Node* node) noexcept;

  Node* m_node = nullptr;  // null for the empty name
};

// A record's comment. Most records never get one, so the record holds only a
// flag; the text of a comment that is set is kept aside, by the address of the
// comment it belongs to. One byte, so it fits beside the record's other fields.
class RecordComment {
 public:
  RecordComment() noexcept = default;
  RecordComment(std::wstring_view text) { assign(text); }  // NOLINT: reads like the text
  RecordComment(const std::wstring& text) { assign(text); }
  RecordComment(const wchar_t* text) { assign(text); }
  RecordComment(const RecordComment& other) { assign(other.str()); }
  // Not noexcept: the text moves to a new key of the comment table, which allocates.
  RecordComment(RecordComment&& other) { TakeFrom(other); }  // NOLINT(performance-noexcept-move-constructor)
  ~RecordComment() { clear(); }
  RecordComment& operator=(const RecordComment& other) {
    if (this != &other) assign(other.str());
    return *this;
  }
  RecordComment& operator=(RecordComment&& other) {  // NOLINT(performance-noexcept-move-constructor)
    if (this != &other) TakeFrom(other);
    return *this;
  }
  RecordComment& operator=(std::wstring_view text) { return assign(text); }
  RecordComment& operator=(const std::wstring& text) { return assign(text); }
  RecordComment& operator=(const wchar_t* text) { return assign(text); }

  RecordComment& assign(std::wstring_view text);
  void clear() noexcept {
    if (m_set) Forget();
  }

  // Valid until the comment changes or goes.
  const std::wstring& str() const noexcept;
  operator const std::wstring&() const noexcept { return str(); }  // NOLINT
  operator std::wstring_view() const noexcept { return str(); }    // NOLINT
  bool empty() const noexcept { return !m_set; }
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().size(); }
  const wchar_t* c_str() const noexcept { return str().c_str(); }
  const wchar_t* data() const noexcept { return str().data(); }
  std::wstring::const_iterator begin() const noexcept { return str().begin(); }
  std::wstring::const_iterator end() const noexcept { return str().end(); }

  friend bool operator==(const RecordComment& a, const RecordComment& b) noexcept { return a.str() == b.str(); }
  friend bool operator==(const RecordComment& a, std::wstring_view b) noexcept {
    return std::wstring_view(a.str()) == b;
  }
  friend bool operator==(const RecordComment& a, const std::wstring& b) noexcept { return a.str() == b; }
  friend bool operator==(const RecordComment& a, const wchar_t* b) noexcept { return a.str() == b; }

  // Comments set and still held (for tests and measurements).
  static std::size_t HeldCount();

 private:
  void Forget() noexcept;
  void TakeFrom(RecordComment& other);

  bool m_set = false;
};
static_assert(sizeof(RecordComment) == 1);

// A record's data bytes, read like a byte vector. Up to kInline bytes live in
// the record itself; longer data takes one allocation of exactly its size, or
// lies in storage the record's owner provides (UseStorage). Twelve bytes, so
// the record around it packs without padding.
class __attribute__((packed, aligned(4))) RecordBytes {
  friend class RecordPacker;
  friend struct IrpRecord;

 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;
  using reference = std::uint8_t&;
  using const_reference = const std::uint8_t&;
  static constexpr std::size_t kInline = sizeof(std::uint8_t*);

  RecordBytes() noexcept = default;
  RecordBytes(std::span<const std::uint8_t> bytes) { assign(bytes); }  // NOLINT: reads like the bytes
  RecordBytes(const std::vector<std::uint8_t>& bytes) { assign(std::span<const std::uint8_t>(bytes)); }
  RecordBytes(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
  RecordBytes(const RecordBytes& other) { assign(std::span<const std::uint8_t>(other)); }
  // Not noexcept: bytes held in their owner's storage are copied, which allocates.
  RecordBytes(RecordBytes&& other) { *this = std::move(other); }  // NOLINT(performance-noexcept-move-constructor)
  ~RecordBytes() { Free(); }
  RecordBytes& operator=(const RecordBytes& other) {
    if (this != &other) assign(std::span<const std::uint8_t>(other));
    return *this;
  }
  // Bytes in storage of their owner are copied: that storage is not theirs to hand on.
  RecordBytes& operator=(RecordBytes&& other) {  // NOLINT(performance-noexcept-move-constructor)
    if (this == &other) return *this;
    if (other.Heap() && !other.Owned()) return *this = static_cast<const RecordBytes&>(other);
    Free();
    std::memcpy(&m_store, &other.m_store, sizeof m_store);
    m_size = other.m_size;
    other.m_size = 0;
    return *this;
  }
  RecordBytes& operator=(const std::vector<std::uint8_t>& bytes) {
    assign(std::span<const std::uint8_t>(bytes));
    return *this;
  }
  RecordBytes& operator=(std::span<const std::uint8_t> bytes) {
    assign(bytes);
    return *this;
  }
  RecordBytes& operator=(std::initializer_list<std::uint8_t> bytes) {
    assign(bytes.begin(), bytes.end());
    return *this;
  }

  void assign(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && bytes.data() >= begin() && bytes.data() < end()) {
      // Bytes of its own: copy them out first.
      const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
      assign(std::span<const std::uint8_t>(copy));
      return;
    }
    SetSize(bytes.size());
    if (!bytes.empty()) std::memcpy(data(), bytes.data(), bytes.size());
  }
  void assign(std::size_t n, std::uint8_t value) {
    SetSize(n);
    if (n != 0) std::memset(data(), value, n);
  }
  template <class It>
  void assign(It first, It last) {
    const std::vector<std::uint8_t> bytes(first, last);
    assign(std::span<const std::uint8_t>(bytes));
  }
  // New bytes are zero; the kept ones keep their values.
  void resize(std::size_t n) {
    if (n == m_size) return;
    RecordBytes grown;
    grown.SetSize(n);
    const std::size_t keep = n < m_size ? n : m_size;
    if (keep != 0) std::memcpy(grown.data(), data(), keep);
    if (n > keep) std::memset(grown.data() + keep, 0, n - keep);
    *this = std::move(grown);
  }
  void clear() noexcept {
    Free();
    m_size = 0;
  }
  // Holds `n` bytes (more than kInline) at `storage`, which the caller keeps
  // for as long as these bytes exist; their contents are left as they are.
  // Only for the owner of that storage (the record blocks).
  void UseStorage(std::uint8_t* storage, std::size_t n) noexcept {
    Free();
    SetPointer(reinterpret_cast<std::uintptr_t>(storage) | kNotOwned);
    m_size = static_cast<std::uint32_t>(n);
  }

  std::size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  std::uint8_t* data() noexcept { return Heap() ? HeapBytes() : m_store.small; }
  const std::uint8_t* data() const noexcept { return Heap() ? HeapBytes() : m_store.small; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + m_size; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + m_size; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint8_t front() const noexcept { return data()[0]; }
  std::uint8_t back() const noexcept { return data()[m_size - 1]; }

  operator std::span<const std::uint8_t>() const noexcept { return {data(), size()}; }  // NOLINT
  // A copy, for code that takes the bytes as a vector; reading through the
  // span costs nothing.
  operator std::vector<std::uint8_t>() const { return {begin(), end()}; }  // NOLINT
  std::vector<std::uint8_t> ToVector() const { return {begin(), end()}; }

  friend bool operator==(const RecordBytes& a, const RecordBytes& b) noexcept { return Equal(a, b); }
  friend bool operator==(const RecordBytes& a, const std::vector<std::uint8_t>& b) noexcept { return Equal(a, b); }
  friend bool operator==(const RecordBytes& a, std::span<const std::uint8_t> b) noexcept { return Equal(a, b); }

 private:
  static constexpr std::uintptr_t kNotOwned = 1;  // tag in the pointer's lowest bit

  // `n` bytes, inline (zero) or at `storage` as UseStorage keeps them; made
  // in place as the record is.
  RecordBytes(std::uint8_t* storage, std::size_t n) noexcept : m_size(static_cast<std::uint32_t>(n)) {
    if (n > kInline) SetPointer(reinterpret_cast<std::uintptr_t>(storage) | kNotOwned);
  }

  bool Heap() const noexcept { return m_size > kInline; }
  std::uintptr_t Pointer() const noexcept {
    std::uintptr_t p;
    std::memcpy(&p, &m_store, sizeof p);
    return p;
  }
  void SetPointer(std::uintptr_t p) noexcept { std::memcpy(&m_store, &p, sizeof p); }
  bool Owned() const noexcept { return (Pointer() & kNotOwned) == 0; }
  std::uint8_t* HeapBytes() const noexcept { return reinterpret_cast<std::uint8_t*>(Pointer() & ~kNotOwned); }
  static bool Equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
  void Free() noexcept {
    if (Heap() && Owned()) delete[] HeapBytes();
  }
  // Room for n bytes, contents unspecified; more than a u32 counts can never be had.
  void SetSize(std::size_t n) {
    if (n == m_size) return;
    if (n > UINT32_MAX) throw std::bad_alloc();
    std::uint8_t* fresh = n > kInline ? new std::uint8_t[n] : nullptr;
    Free();
    m_size = static_cast<std::uint32_t>(n);
    if (fresh) SetPointer(reinterpret_cast<std::uintptr_t>(fresh));
  }

  union Store {
    std::uint8_t* heap;
    std::uint8_t small[kInline];
  } m_store{};
  std::uint32_t m_size = 0;
};
static_assert(sizeof(RecordBytes) == 12);

// The fields a RecordPacker makes a record with; the others start empty.
struct IrpRecordStart {
  std::uint64_t time = 0;
  std::uint32_t majorFunction = 0;
  std::uint32_t ioControlCode = 0;
  std::uint32_t status = 0;
  std::uint32_t requestedLength = 0;
  std::uint64_t irpId = 0;
  bool completed = false;
};

// Fields are ordered to leave no padding between them: a session may hold
// tens of millions of records.
struct IrpRecord {
  IrpRecord() = default;
  // A record of a RecordBlock, each field written once as it is made: the
  // fields of `start`, `dataSize` data bytes inline or at `storage` (see
  // RecordBytes::UseStorage), the rest empty.
  IrpRecord(const IrpRecordStart& start, std::uint8_t* storage, std::size_t dataSize) noexcept
      : time(start.time),
        majorFunction(start.majorFunction),
        ioControlCode(start.ioControlCode),
        status(start.status),
        requestedLength(start.requestedLength),
        irpId(start.irpId),
        data(storage, dataSize),
        completed(start.completed) {}

  std::uint64_t time = 0;  // 100-ns units since 1601-01-01 UTC
  std::uint32_t number = 0;
  std::uint32_t majorFunction = 0;
  std::uint32_t ioControlCode = 0;
  std::uint32_t status = 0;
  std::uint32_t requestedLength = 0;
  std::uint32_t totalIrps = 0;
  std::uint64_t irpId = 0;
  std::uint32_t totalRead = 0;
  std::uint32_t totalWritten = 0;
  RecordBytes data;
  bool completed = false;
  RecordComment comment;
  PortName port;
  boost::shared_ptr<IrpRecord> pair;
};
static_assert(sizeof(IrpRecord) <= 88, "a record's fixed part decides what a session of millions costs");

using IrpRecordPtr = boost::shared_ptr<IrpRecord>;

inline IrpRecordPtr MakeIrpRecord() { return boost::make_shared<IrpRecord>(); }

// The fields of `start`, set on a record made without them. Taken field by
// field, so that a caller's `start` never needs an address and may stay in
// registers.
inline void SetStart(IrpRecord& r, const IrpRecordStart& start) noexcept {
  r.time = start.time;
  r.majorFunction = start.majorFunction;
  r.ioControlCode = start.ioControlCode;
  r.status = start.status;
  r.requestedLength = start.requestedLength;
  r.irpId = start.irpId;
  r.completed = start.completed;
}

// A new record with `dataSize` data bytes, all zero, made
// the way the store's own records are: records and their data packed together
// in blocks that many records share, with no allocation of their own. A block
// is freed with its last record, so a record kept long keeps its block.
IrpRecordPtr MakePackedIrpRecord(std::size_t dataSize);

// A block of records and their data: records from the front, data from the
// back. Its records die together with it, when the last pointer to any of
// them goes.
class RecordBlock {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  RecordBlock();
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  ~RecordBlock();

  // A new record made from `start` with `dataSize` data bytes, which take
  // `tail` bytes of room behind the records when they do not fit inline (their
  // contents are left as they are); null when the block is full.
  IrpRecord* Make(std::size_t tail, std::size_t dataSize, const IrpRecordStart& start) noexcept {
    const std::size_t front = m_front + sizeof(IrpRecord);
    if (front > m_tail || m_tail - front < tail) return nullptr;
    m_tail -= tail;
    auto* const room = reinterpret_cast<std::uint8_t*>(m_bytes + m_tail);
    auto* record = new (m_bytes + m_front) IrpRecord(start, room, dataSize);
    m_front = front;
    return record;
  }

 private:
  std::byte* m_bytes;
  std::size_t m_front = 0;  // bytes the records take
  std::size_t m_tail = kSize;
};

// Makes packed records for one thread that makes many at once (a session being
// loaded) without a shared pointer for each: a record made is owned by what
// Owner() holds right after it was made (its block, or for large data the
// record itself), and lives as long as some pointer shares that owner.
class RecordPacker {
 public:
  RecordPacker() = default;
  RecordPacker(const RecordPacker&) = delete;
  RecordPacker& operator=(const RecordPacker&) = delete;

  // A new record with `dataSize` data bytes, all zero, and the fields of `start`.
  IrpRecord& Make(std::size_t dataSize, const IrpRecordStart& start = {}) {
    IrpRecord& record = MakeUnfilled(dataSize, start);
    if (BlockTail(dataSize) != 0 && !m_lastLarge) std::memset(record.data.data(), 0, dataSize);
    return record;
  }
  // The same, for a caller that writes all `dataSize` bytes at once: data
  // that lies in the block is left as it is.
  IrpRecord& MakeUnfilled(std::size_t dataSize, const IrpRecordStart& start = {}) {
    IrpRecord* record = FitsABlock(dataSize) ? MakeInBlock(dataSize, start) : nullptr;
    return record ? *record : MakeElsewhere(dataSize, start);
  }
  // MakeUnfilled for data that fits a block, in the block being filled only:
  // null when there is none or it is full (MakeUnfilled then makes the
  // record). A record made here has the owner of the record made before it
  // when that one was made here too.
  IrpRecord* MakeInBlock(std::size_t dataSize, const IrpRecordStart& start) noexcept {
    IrpRecord* record = m_blockObject ? m_blockObject->Make(BlockTail(dataSize), dataSize, start) : nullptr;
    if (record) m_lastLarge = false;
    return record;
  }
  const boost::shared_ptr<void>& Owner() const { return m_lastLarge ? m_large : m_block; }
  // Whether a record with `dataSize` data bytes goes into a block.
  static constexpr bool FitsABlock(std::size_t dataSize) { return BlockTail(dataSize) <= kLargestTail; }

 private:
  // Room a record's data takes in a block: none when it fits in the record.
  static constexpr std::size_t BlockTail(std::size_t dataSize) {
    return dataSize > RecordBytes::kInline ? (dataSize + 7) & ~std::size_t(7) : 0;
  }
  // Large data takes its own allocation; the blocks are for the many small records.
  static constexpr std::size_t kLargestTail = RecordBlock::kSize / 8;

  // Make in a new block, or on its own for large data.
  IrpRecord& MakeElsewhere(std::size_t dataSize, const IrpRecordStart& start);

  boost::shared_ptr<void> m_block;  // the block being filled
  RecordBlock* m_blockObject = nullptr;
  boost::shared_ptr<void> m_large;  // the last record made on its own
  bool m_lastLarge = false;
};

// Counters of a session; all three wrap modulo 2^32.
struct SessionTotals {
  std::uint32_t irps = 0;          // completions counted
  std::uint32_t bytesRead = 0;     // data bytes of completed reads
  std::uint32_t bytesWritten = 0;  // data bytes of completed writes

  friend bool operator==(const SessionTotals&, const SessionTotals&) = default;
};

// Settings and line states of the monitored port, followed from the captured
// control requests. 0xFFFFFFFF and 255 mean "not yet seen".
struct PortState {
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr std::uint8_t kUnknownLine = 255;

  std::uint32_t baudRate = kUnknown;
  std::uint32_t wordLength = kUnknown;
  std::uint32_t parity = kUnknown;
  std::uint32_t stopBits = kUnknown;
  std::uint32_t controlHandShake = kUnknown;
  std::uint32_t flowReplace = kUnknown;
  std::uint8_t rts = kUnknownLine;
  std::uint8_t cts = kUnknownLine;
  std::uint8_t dsr = kUnknownLine;
  std::uint8_t dcd = kUnknownLine;
  std::uint8_t dtr = kUnknownLine;
  std::uint8_t ri = kUnknownLine;

  friend bool operator==(const PortState&, const PortState&) = default;
};
