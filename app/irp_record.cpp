// The shared port names and the empty texts of IrpRecord's compact fields.
#include "app/irp_record.h"

#include <mutex>
#include <unordered_map>

struct PortName::Node {
  explicit Node(std::wstring_view t) : text(t) {}
  const std::wstring text;
  std::atomic<std::size_t> uses{1};
};

namespace {

const std::wstring& EmptyText() {
  static const std::wstring empty;
  return empty;
}

// Every name in use, by its text. A count only drops to zero under the lock,
// so a name found here is never one being deleted.
struct NameTable {
  std::mutex lock;
  std::unordered_map<std::wstring_view, void*> names;
};

NameTable& Names() {
  static NameTable* table = new NameTable;  // lives as long as the last record
  return *table;
}

}  // namespace

const std::wstring& PortName::str() const noexcept { return m_node ? m_node->text : EmptyText(); }

PortName::Node* PortName::Intern(std::wstring_view text) {
  if (text.empty()) return nullptr;
  NameTable& table = Names();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.names.find(text);
  if (it != table.names.end()) {
    auto* node = static_cast<Node*>(it->second);
    node->uses.fetch_add(1, std::memory_order_relaxed);
    return node;
  }
  auto node = std::make_unique<Node>(text);
  table.names.emplace(std::wstring_view(node->text), node.get());
  return node.release();
}

void PortName::Retain(Node* node) noexcept {
  if (node) node->uses.fetch_add(1, std::memory_order_relaxed);
}

void PortName::AddUses(Node* node, std::size_t n) noexcept { node->uses.fetch_add(n, std::memory_order_relaxed); }

void PortName::Release(Node* node) noexcept {
  if (!node) return;
  std::size_t uses = node->uses.load(std::memory_order_relaxed);
  while (uses > 1) {
    if (node->uses.compare_exchange_weak(uses, uses - 1, std::memory_order_acq_rel)) return;
  }
  NameTable& table = Names();
  std::unique_lock<std::mutex> hold(table.lock);
  if (node->uses.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  table.names.erase(std::wstring_view(node->text));
  hold.unlock();
  delete node;
}

std::size_t PortName::InternedCount() {
  NameTable& table = Names();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.names.size();
}

namespace {

// The texts of the comments that are set, by the address of their comment. A
// node-based map, so a text stays where it is while others come and go.
struct CommentTable {
  std::mutex lock;
  std::unordered_map<const RecordComment*, std::wstring> texts;
};

CommentTable& Comments() {
  static CommentTable* table = new CommentTable;  // lives as long as the last record
  return *table;
}

}  // namespace

RecordComment& RecordComment::assign(std::wstring_view text) {
  if (text.empty()) {
    clear();
    return *this;
  }
  CommentTable& table = Comments();
  // Copied first: the text may be this comment's own.
  std::wstring copy(text);
  std::lock_guard<std::mutex> hold(table.lock);
  table.texts[this] = std::move(copy);
  m_set = true;
  return *this;
}

void RecordComment::Forget() noexcept {
  CommentTable& table = Comments();
  std::lock_guard<std::mutex> hold(table.lock);
  table.texts.erase(this);
  m_set = false;
}

void RecordComment::TakeFrom(RecordComment& other) {
  if (!other.m_set) {
    clear();
    return;
  }
  CommentTable& table = Comments();
  std::lock_guard<std::mutex> hold(table.lock);
  auto from = table.texts.find(&other);
  std::wstring text = std::move(from->second);
  table.texts.erase(from);
  other.m_set = false;
  table.texts[this] = std::move(text);
  m_set = true;
}

const std::wstring& RecordComment::str() const noexcept {
  if (!m_set) return EmptyText();
  CommentTable& table = Comments();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.texts.find(this)->second;
}

std::size_t RecordComment::HeldCount() {
  CommentTable& table = Comments();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.texts.size();
}

RecordBlock::RecordBlock()
    : m_bytes(static_cast<std::byte*>(::operator new (kSize, std::align_val_t{alignof(IrpRecord)}))) {}

RecordBlock::~RecordBlock() {
  auto* records = reinterpret_cast<IrpRecord*>(m_bytes);
  for (std::size_t i = 0; i < m_front / sizeof(IrpRecord); ++i) records[i].~IrpRecord();
  ::operator delete (m_bytes, std::align_val_t{alignof(IrpRecord)});
}

IrpRecord& RecordPacker::MakeElsewhere(std::size_t dataSize, const IrpRecordStart& start) {
  if (!FitsABlock(dataSize)) {
    IrpRecordPtr record = MakeIrpRecord();
    record->data.resize(dataSize);
    IrpRecord& r = *record;
    SetStart(r, start);
    m_large = std::move(record);
    m_lastLarge = true;
    return r;
  }
  auto block = boost::make_shared<RecordBlock>();
  m_blockObject = block.get();
  m_block = std::move(block);
  return MakeUnfilled(dataSize, start);
}

IrpRecordPtr MakePackedIrpRecord(std::size_t dataSize) {
  // Each thread fills a block of its own; the blocks themselves are freed on
  // whichever thread lets go of their last record.
  if (!RecordPacker::FitsABlock(dataSize)) {
    // Not through the packer, which would keep it until the next large one.
    IrpRecordPtr record = MakeIrpRecord();
    record->data.resize(dataSize);
    return record;
  }
  thread_local RecordPacker packer;
  IrpRecord& record = packer.Make(dataSize);
  return IrpRecordPtr(packer.Owner(), &record);
}
