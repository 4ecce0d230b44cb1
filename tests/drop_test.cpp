// Destruction: order of frees, compaction of mixed layouts and kind-3 arrays,
// finalizers, nested destruction, objects still in the root buffer, and the
// absence of recursion and allocation on long chains.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane.h"
#include "runtime/cycle.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/graph_stack.h"

namespace {

using namespace corvane::testing;

// Layout entries shared by the tests (offsets into the table).
struct Layouts {
  LayoutTable table;
  uint32_t next;     // 8 bytes: one slot (an all-reference entry)
  uint32_t padded;   // 16 bytes: a slot, then 8 bytes of data
  uint32_t pair;     // 16 bytes: two slots
  uint32_t value;    // value enum, 16 bytes: header word, data word, slot at 8
  uint32_t mixed;    // 40 bytes: data, slot at 8, value at 16 (slot at 24), slot at 32
  uint32_t element;  // kind-3 element, 24 bytes: slot at 0, value at 8 (slot at 16)
  Layouts() {
    next = table.add(2, {CORVANE_FIELD_REF(0)});
    padded = table.add(4, {CORVANE_FIELD_REF(0)});
    pair = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
    value = table.add(4, {CORVANE_FIELD_REF(2)});
    mixed = table.add(10, {CORVANE_FIELD_REF(2), CORVANE_FIELD_INLINE(4), CORVANE_FIELD_REF(8)});
    element = table.add(6, {CORVANE_FIELD_REF(0), CORVANE_FIELD_INLINE(2)});
    table.install();
  }
};

// Names blocks so that the allocator's free order reads as a string; objects
// in `kept` must survive with the given count and are released afterwards.
struct Graph {
  std::map<const void*, const char*> names;  // literals
  std::vector<std::pair<void*, int32_t>> kept;
  bool marked = false;  // holds a marked slot: destroyed as a collection would
  void* name(void* obj, const char* n) {
    names[block_of(obj)] = n;
    return obj;
  }
  void* name3(void* obj, const char* n) {
    names[valtype_block_of(obj)] = n;
    return obj;
  }
  // A marked slot exists only while a collection runs (debug builds check it).
  void release(void* obj) const {
    corvane::collector.nesting.collecting = marked;
    corvane_decref(obj);
    corvane::collector.nesting.collecting = false;
  }
  std::string order(const CountingAllocator& alloc) const {
    std::string out;
    for (const void* block : alloc.freed()) {
      auto it = names.find(block);
      if (!out.empty()) out += ' ';
      out += it == names.end() ? "?" : it->second;
    }
    return out;
  }
};

void* plain(Graph& g, const char* n) { return g.name(make_plain_object(), n); }

struct OrderCase {
  const char* name;
  std::function<void*(const Layouts&, Graph&)> build;  // returns the object to drop
  const char* expected;
};

const OrderCase kOrderCases[] = {
    {"ref array [A, B]: A and its child, then the array, then B",
     [](const Layouts& l, Graph& g) {
       void* a = g.name(make_layout_object(l.next, 8), "A");
       set_slot(a, 0, plain(g, "A1"));
       void** arr = make_ref_array(2);
       arr[0] = a;
       arr[1] = plain(g, "B");
       return g.name(arr, "arr");
     },
     "A A1 arr B"},
    {"ref array owning X twice: the first slot lowers X, the last destroys it",
     [](const Layouts&, Graph& g) {
       void* x = plain(g, "X");
       corvane_incref(x);
       void** arr = make_ref_array(3);
       arr[0] = x;
       arr[2] = x;
       return g.name(arr, "arr");
     },
     "arr X"},
    {"children before the last suspend their parents",
     [](const Layouts& l, Graph& g) {
       void* a = g.name(make_layout_object(l.pair, 16), "A");
       set_slot(a, 0, plain(g, "A1"));
       set_slot(a, 8, plain(g, "A2"));
       void** arr = make_ref_array(3);
       arr[0] = a;
       arr[1] = plain(g, "B");
       arr[2] = plain(g, "C");
       return g.name(arr, "arr");
     },
     "A1 A A2 B arr C"},
    {"shared children lose a count, statics stay untouched",
     [](const Layouts&, Graph& g) {
       static StaticObject literal(CORVANE_KIND_SCALAR_ARRAY);
       void* s3 = plain(g, "S3");
       set_count(s3, 3);
       void* s2 = plain(g, "S2");
       set_count(s2, 2);
       void** arr = make_ref_array(4);
       arr[0] = s3;
       arr[1] = literal.get();
       arr[3] = s2;
       g.kept = {{s3, 2}, {s2, 1}, {literal.get(), -1}};
       return g.name(arr, "arr");
     },
     "arr"},
    {"mixed layout: slots compacted in field order, inline value followed",
     [](const Layouts& l, Graph& g) {
       void* m = g.name(make_layout_object(l.mixed, 40), "M");
       set_word(m, 0, 0xDEADBEEF);
       set_word(m, 4, 0xCAFEF00D);
       set_slot(m, 8, plain(g, "P"));
       set_word(m, 16, CORVANE_LAYOUT_WORD(l.value));
       set_word(m, 20, 0x12345678);
       set_slot(m, 24, plain(g, "Q"));
       set_slot(m, 32, plain(g, "R"));
       return m;
     },
     "P Q M R"},
    {"inline value whose header is not 01 is not released",
     [](const Layouts& l, Graph& g) {
       void* m = g.name(make_layout_object(l.mixed, 40), "M");
       set_word(m, 16, 0xC0000000u | (l.value << 8));
       void* s = plain(g, "S");
       set_slot(m, 24, s);
       g.kept = {{s, 1}};
       return m;
     },
     "M"},
    {"layout object whose slots are all null",
     [](const Layouts& l, Graph& g) { return g.name(make_layout_object(l.pair, 16), "M"); }, "M"},
    {"list of padded nodes",
     [](const Layouts& l, Graph& g) {
       void* n1 = g.name(make_layout_object(l.padded, 16), "N1");
       void* n2 = g.name(make_layout_object(l.padded, 16), "N2");
       void* n3 = g.name(make_layout_object(l.padded, 16), "N3");
       set_word(n1, 8, 0xFFFFFFFF);
       set_slot(n1, 0, n2);
       set_slot(n2, 0, n3);
       return n1;
     },
     "N1 N2 N3"},
    {"kind-3 array: element slots and 01 values, block 16 bytes below",
     [](const Layouts& l, Graph& g) {
       void* arr = g.name3(make_valtype_array(2, l.element, 24), "arr");
       char* e0 = static_cast<char*>(arr);
       char* e1 = e0 + 24;
       set_slot(e0, 0, plain(g, "X0"));
       set_word(e0, 8, CORVANE_LAYOUT_WORD(l.value));
       set_slot(e0, 16, plain(g, "Y0"));
       set_slot(e1, 0, plain(g, "X1"));
       set_word(e1, 8, CORVANE_META_EXTERNAL | (l.value << 8));  // top bits 10
       void* z = plain(g, "Z");
       set_slot(e1, 16, z);
       g.kept = {{z, 1}};
       return arr;
     },
     "X0 Y0 arr X1"},
    {"kind-2 array of length 0", [](const Layouts&, Graph& g) { return g.name(make_ref_array(0), "arr"); },
     "arr"},
    {"kind-3 array of length 0",
     [](const Layouts& l, Graph& g) { return g.name3(make_valtype_array(0, l.element, 24), "arr"); }, "arr"},
    {"scalar array", [](const Layouts&, Graph& g) { return g.name(make_scalar_array(12), "S"); }, "S"},
    {"a marked slot is passed over without touching its target",
     [](const Layouts& l, Graph& g) {
       void* p = g.name(make_layout_object(l.pair, 16), "P");
       void* x = plain(g, "X");
       set_slot(p, 0, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(x) | 1));
       g.marked = true;
       set_slot(p, 8, plain(g, "Y"));
       g.kept = {{x, 1}};
       return p;
     },
     "P Y"},
};

TEST(DropTest, FreeOrderAndCounts) {
  Layouts layouts;
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    Graph g;
    void* root = c.build(layouts, g);
    alloc.reset_counts();
    g.release(root);
    EXPECT_EQ(g.order(alloc), c.expected);
    EXPECT_EQ(alloc.allocations(), 0u);
    for (auto [obj, count] : g.kept) {
      EXPECT_EQ(count_of(obj), count);
      if (count > 0) {
        EXPECT_TRUE(alloc.is_live(block_of(obj)));
      }
    }
    for (auto [obj, count] : g.kept) {
      for (int32_t i = 0; i < count; ++i) corvane_decref(obj);
    }
  }
}

// A list of single-slot nodes is destroyed in a tight run; whatever ends the
// run (a shared, static, marked, recorded or differently laid out successor)
// is handled as anywhere else.
struct ListEndCase {
  const char* name;
  // Returns the successor to store in N3's slot (possibly marked).
  std::function<void*(const Layouts&, Graph&)> successor;
  const char* expected;
};

const ListEndCase kListEndCases[] = {
    {"plain leaf", [](const Layouts&, Graph& g) { return plain(g, "X"); }, "N1 N2 N3 X"},
    {"shared successor",
     [](const Layouts&, Graph& g) {
       void* x = plain(g, "X");
       set_count(x, 2);
       g.kept = {{x, 1}};
       return x;
     },
     "N1 N2 N3"},
    {"static successor",
     [](const Layouts&, Graph&) {
       static StaticObject literal(CORVANE_KIND_SCALAR_ARRAY);
       return literal.get();
     },
     "N1 N2 N3"},
    {"marked slot",
     [](const Layouts&, Graph& g) {
       void* x = plain(g, "X");
       g.kept = {{x, 1}};
       g.marked = true;
       return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(x) | 1);
     },
     "N1 N2 N3"},
    {"LIVE successor from an earlier collection stays in the run",
     [](const Layouts& l, Graph& g) {
       void* x = g.name(make_layout_object(l.next, 8), "X");
       corvane_header_of(x)->rc |= CORVANE_STATUS_LIVE << CORVANE_RC_STATUS_SHIFT;
       set_slot(x, 0, plain(g, "Y"));
       return x;
     },
     "N1 N2 N3 X Y"},
    {"successor of another layout",
     [](const Layouts& l, Graph& g) {
       void* x = g.name(make_layout_object(l.padded, 16), "X");
       set_slot(x, 0, plain(g, "Y"));
       return x;
     },
     "N1 N2 N3 X Y"},
    {"recorded successor is released, its successor destroyed",
     [](const Layouts& l, Graph& g) {
       void* x = g.name(make_layout_object(l.next, 8), "X");
       set_slot(x, 0, plain(g, "Y"));
       corvane_push_root(x);
       return x;
     },
     "N1 N2 N3 Y"},
};

TEST(DropTest, ListRunsEndAtAnythingElse) {
  Layouts layouts;
  for (const ListEndCase& c : kListEndCases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    Graph g;
    void* n1 = g.name(make_layout_object(layouts.next, 8), "N1");
    void* n2 = g.name(make_layout_object(layouts.next, 8), "N2");
    void* n3 = g.name(make_layout_object(layouts.next, 8), "N3");
    set_slot(n1, 0, n2);
    set_slot(n2, 0, n3);
    set_slot(n3, 0, c.successor(layouts, g));
    alloc.reset_counts();
    g.release(n1);
    EXPECT_EQ(g.order(alloc), c.expected);
    for (auto [obj, count] : g.kept) {
      EXPECT_EQ(count_of(obj), count);
      for (int32_t i = 0; i < count; ++i) corvane_decref(obj);
    }
    corvane_collect_cycles();  // frees a released, recorded successor
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_TRUE(collector_idle());
  }
}

// A binary tree of two-slot nodes is destroyed in the order of a recursive
// free (each node after its first subtree, before its second); whatever is
// not a dying node of the tree's layout is handled as anywhere else.
//
//            T
//        L       R
//      LL LR   RL RR      (leaves: two-slot nodes with empty slots)
struct TreeCase {
  const char* name;
  // Makes the named node in place of the default leaf, or returns null.
  std::function<void*(const Layouts&, Graph&, const std::string&)> leaf;
  // Changes the linked tree (counts, statuses, recording) before the drop.
  std::function<void(const Layouts&, Graph&, std::map<std::string, void*>&)> tweak;
  const char* expected;
};

const TreeCase kTreeCases[] = {
    {"whole tree", nullptr, nullptr, "LL L LR T RL R RR"},
    {"shared leaf keeps its block", nullptr,
     [](const Layouts&, Graph& g, std::map<std::string, void*>& n) {
       set_count(n["LR"], 2);
       g.kept = {{n["LR"], 1}};
     },
     "LL L T RL R RR"},
    {"shared inner node keeps its subtree", nullptr,
     [](const Layouts&, Graph& g, std::map<std::string, void*>& n) {
       set_count(n["L"], 2);
       g.kept = {{n["L"], 1}};
     },
     "T RL R RR"},
    {"leaves that are strings, null and static",
     [](const Layouts&, Graph& g, const std::string& name) -> void* {
       static StaticObject literal(CORVANE_KIND_SCALAR_ARRAY);
       if (name == "LL") return g.name(make_scalar_array(4), "LL");
       if (name == "RL") return literal.get();
       if (name == "RR") return g.name(make_scalar_array(0), "RR");
       return nullptr;
     },
     [](const Layouts&, Graph&, std::map<std::string, void*>& n) {
       corvane_decref(n["LR"]);
       set_slot(n["L"], 8, nullptr);
     },
     "LL L T R RR"},
    {"a leaf with a child is an inner node",
     [](const Layouts& l, Graph& g, const std::string& name) -> void* {
       if (name != "LL") return nullptr;
       void* x = g.name(make_layout_object(l.pair, 16), "LL");
       set_slot(x, 8, plain(g, "X"));
       return x;
     },
     nullptr, "LL X L LR T RL R RR"},
    {"subtree of another layout",
     [](const Layouts& l, Graph& g, const std::string& name) -> void* {
       if (name != "LR") return nullptr;
       void* x = g.name(make_layout_object(l.padded, 16), "LR");
       void* y = g.name(make_layout_object(l.pair, 16), "Y");
       set_slot(x, 0, y);
       set_slot(y, 0, plain(g, "Z"));
       return x;
     },
     nullptr, "LL L LR Z Y T RL R RR"},
    {"marked slot is passed over", nullptr,
     [](const Layouts&, Graph& g, std::map<std::string, void*>& n) {
       set_slot(n["L"], 0, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(n["LL"]) | 1));
       g.kept = {{n["LL"], 1}};
       g.marked = true;
     },
     "L LR T RL R RR"},
    {"LIVE node from an earlier collection dies like the others", nullptr,
     [](const Layouts&, Graph&, std::map<std::string, void*>& n) {
       corvane_header_of(n["R"])->rc |= CORVANE_STATUS_LIVE << CORVANE_RC_STATUS_SHIFT;
       corvane_header_of(n["LL"])->rc |= CORVANE_STATUS_LIVE << CORVANE_RC_STATUS_SHIFT;
     },
     "LL L LR T RL R RR"},
    {"recorded inner node and leaf are released, their children destroyed", nullptr,
     [](const Layouts&, Graph&, std::map<std::string, void*>& n) {
       corvane_push_root(n["L"]);
       corvane_push_root(n["RR"]);
     },
     "LL LR T RL R"},
    {"recorded root", nullptr,
     [](const Layouts&, Graph&, std::map<std::string, void*>& n) { corvane_push_root(n["T"]); },
     "LL L LR RL R RR"},
};

TEST(DropTest, TreesDieInRecursiveOrder) {
  Layouts layouts;
  for (const TreeCase& c : kTreeCases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    Graph g;
    std::map<std::string, void*> n;
    for (const char* name : {"LL", "LR", "RL", "RR"}) {
      void* made = c.leaf ? c.leaf(layouts, g, name) : nullptr;
      n[name] = made != nullptr ? made : g.name(make_layout_object(layouts.pair, 16), name);
    }
    for (auto [name, left, right] : {std::tuple{"L", "LL", "LR"}, {"R", "RL", "RR"}, {"T", "L", "R"}}) {
      n[name] = g.name(make_layout_object(layouts.pair, 16), name);
      set_slot(n[name], 0, n[left]);
      set_slot(n[name], 8, n[right]);
    }
    if (c.tweak) c.tweak(layouts, g, n);
    alloc.reset_counts();
    g.release(n["T"]);
    EXPECT_EQ(g.order(alloc), c.expected);
    EXPECT_EQ(alloc.allocations(), 0u);
    for (auto [obj, count] : g.kept) {
      EXPECT_EQ(count_of(obj), count);
      for (int32_t i = 0; i < count; ++i) corvane_decref(obj);
    }
    corvane_collect_cycles();  // frees released, recorded nodes
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_TRUE(collector_idle());
  }
}

// ---- external objects -----------------------------------------------------------

struct FinalizerLog {
  std::vector<void*> payloads;
  std::vector<bool> block_live;  // whether the block was still allocated
  const CountingAllocator* alloc = nullptr;
  void* release_on_finalize = nullptr;
};
FinalizerLog* finalizer_log = nullptr;

void logging_finalizer(void* payload) {
  finalizer_log->payloads.push_back(payload);
  finalizer_log->block_live.push_back(finalizer_log->alloc->is_live(block_of(payload)));
  if (void* other = finalizer_log->release_on_finalize) {
    finalizer_log->release_on_finalize = nullptr;
    corvane_decref(other);  // a nested destruction
  }
}

TEST(DropTest, ExternalFinalizerRunsOnceBeforeItsBlockIsFreed) {
  Layouts layouts;
  CountingAllocator alloc;
  FinalizerLog log;
  log.alloc = &alloc;
  finalizer_log = &log;
  Graph g;
  void* e = g.name(make_external(logging_finalizer, 20), "E");
  void** arr = make_ref_array(2);
  g.name(arr, "arr");
  arr[0] = e;
  arr[1] = plain(g, "B");
  corvane_decref(arr);
  ASSERT_EQ(log.payloads.size(), 1u);
  EXPECT_EQ(log.payloads[0], e);
  EXPECT_TRUE(log.block_live[0]);
  EXPECT_EQ(g.order(alloc), "E arr B");
  EXPECT_EQ(alloc.live(), 0u);
  finalizer_log = nullptr;
}

TEST(DropTest, FinalizerReleasingAnObjectRunsANestedDestruction) {
  Layouts layouts;
  CountingAllocator alloc;
  FinalizerLog log;
  log.alloc = &alloc;
  finalizer_log = &log;
  Graph g;
  // The outer node is suspended while the finalizer destroys G and its child.
  void* gobj = g.name(make_layout_object(layouts.pair, 16), "G");
  set_slot(gobj, 0, plain(g, "G1"));
  set_slot(gobj, 8, plain(g, "G2"));
  log.release_on_finalize = gobj;
  void** arr = make_ref_array(3);
  g.name(arr, "arr");
  arr[0] = g.name(make_external(logging_finalizer, 8), "E");
  arr[1] = plain(g, "B");
  arr[2] = plain(g, "C");
  corvane_decref(arr);
  EXPECT_EQ(log.payloads.size(), 1u);
  EXPECT_EQ(g.order(alloc), "G1 G G2 E B arr C");
  EXPECT_EQ(alloc.live(), 0u);
  finalizer_log = nullptr;
}

// ---- objects still in the root buffer -------------------------------------------

struct InRootCase {
  const char* name;
  // Builds the recorded object; `children` receives what must die with it.
  std::function<void*(const Layouts&, std::vector<void*>& children)> build;
  uint32_t kind;
};

const InRootCase kInRootCases[] = {
    {"plain object", [](const Layouts&, std::vector<void*>&) { return make_plain_object(); },
     CORVANE_KIND_REGULAR},
    {"scalar array", [](const Layouts&, std::vector<void*>&) { return make_scalar_array(4); },
     CORVANE_KIND_SCALAR_ARRAY},
    {"external object",
     [](const Layouts&, std::vector<void*>&) { return make_external(logging_finalizer, 8); },
     CORVANE_KIND_REGULAR},
    {"layout object, last child as a tail step",
     [](const Layouts& l, std::vector<void*>& children) {
       void* m = make_layout_object(l.next, 8);
       children = {make_plain_object()};
       set_slot(m, 0, children[0]);
       return m;
     },
     CORVANE_KIND_REGULAR},
    {"layout object suspended between two dying children",
     [](const Layouts& l, std::vector<void*>& children) {
       void* m = make_layout_object(l.pair, 16);
       children = {make_plain_object(), make_plain_object()};
       set_slot(m, 0, children[0]);
       set_slot(m, 8, children[1]);
       return m;
     },
     CORVANE_KIND_REGULAR},
    {"ref array suspended, then exhausted",
     [](const Layouts&, std::vector<void*>& children) {
       void** arr = make_ref_array(3);
       children = {make_plain_object()};
       arr[0] = children[0];
       return static_cast<void*>(arr);
     },
     CORVANE_KIND_REF_ARRAY},
    {"kind-3 array suspended between two dying children",
     [](const Layouts& l, std::vector<void*>& children) {
       void* arr = make_valtype_array(2, l.element, 24);
       children = {make_plain_object(), make_plain_object()};
       set_slot(arr, 0, children[0]);
       set_slot(arr, 24, children[1]);
       return arr;
     },
     CORVANE_KIND_REF_VALTYPE_ARRAY},
};

// An object recorded in the root buffer is released, not freed: the buffer
// still refers to it. It stays as count 0, LIVE, in root, with its kind, and
// the next collection frees it exactly once.
TEST(DropTest, RecordedObjectsAreReleasedAndLeftToTheCollector) {
  Layouts layouts;
  const char* const placements[] = {"dropped directly", "in a middle slot", "in the last slot"};
  for (int as_child = 0; as_child < 3; ++as_child) {
    for (const InRootCase& c : kInRootCases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << placements[as_child]);
      CountingAllocator alloc;
      FinalizerLog log;
      log.alloc = &alloc;
      finalizer_log = &log;
      std::vector<void*> children;
      void* obj = c.build(layouts, children);
      corvane_push_root(obj);
      void** parent = nullptr;
      if (as_child) {
        parent = make_ref_array(3);
        parent[as_child == 1 ? 1 : 2] = obj;
      }
      const size_t blocks_before = alloc.live();
      corvane_decref(as_child ? static_cast<void*>(parent) : obj);
      EXPECT_EQ(alloc.live(), blocks_before - children.size() - (as_child ? 1 : 0));
      for (void* child : children) EXPECT_FALSE(alloc.is_live(block_of(child)));
      EXPECT_EQ(rc_of(obj), static_cast<int32_t>(c.kind | 0x08 | 0x10));
      const size_t finalized = log.payloads.size();
      corvane_collect_cycles();
      EXPECT_EQ(alloc.live(), 0u);
      EXPECT_EQ(log.payloads.size(), finalized);
      EXPECT_LE(finalized, 1u);
      EXPECT_TRUE(collector_idle());
      finalizer_log = nullptr;
    }
  }
}

// ---- long chains: no recursion, no allocation --------------------------------

struct ChainResult {
  size_t frees = 0;
  size_t allocations = 0;
  size_t live = 0;
};

// Builds `n` nodes each holding its successor in `slot_offset` of a `layout`
// object of `bytes`, then drops the head on a 64 KiB stack.
ChainResult drop_chain_on_small_stack(uint32_t layout, uint32_t bytes, uint32_t slot_offset, size_t n) {
  CountingAllocator alloc;
  void* head = nullptr;
  for (size_t i = 0; i < n; ++i) {
    void* node = make_layout_object(layout, bytes);
    set_slot(node, slot_offset, head);
    head = node;
  }
  alloc.reset_counts();
  ChainResult result;
  const bool ran = run_on_small_stack([&] { corvane_decref(head); });
  if (!ran) return result;
  result.frees = alloc.frees();
  result.allocations = alloc.allocations();
  result.live = alloc.live();
  return result;
}

TEST(DropTest, MillionNodeListDiesByOneDecrefOnA64KiBStack) {
  Layouts layouts;
  constexpr size_t kNodes = 1000000;
  // Successor in the only (last) slot: a tail step per node, no chain.
  ChainResult list = drop_chain_on_small_stack(layouts.next, 8, 0, kNodes);
  EXPECT_EQ(list.frees, kNodes);
  EXPECT_EQ(list.allocations, 0u);
  EXPECT_EQ(list.live, 0u);
  // Successor in the first of two slots: every node is suspended, so the
  // chain of suspended nodes grows a million deep inside the nodes themselves.
  ChainResult deep = drop_chain_on_small_stack(layouts.pair, 16, 0, kNodes);
  EXPECT_EQ(deep.frees, kNodes);
  EXPECT_EQ(deep.allocations, 0u);
  EXPECT_EQ(deep.live, 0u);
}

}  // namespace
