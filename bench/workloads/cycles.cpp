// cycles in C++. With -DSHARED: std::shared_ptr forward, std::weak_ptr back,
// and the ring's closing link reset by hand before the head is dropped (a
// strong cycle of shared_ptr is never reclaimed). Otherwise std::unique_ptr
// forward and raw pointers back (the ring's closing link is raw as well).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Builds rings and parent and child pairs in rounds, sums their values through the links in both
// directions and prints a checksum. Owning links point forward and the links back do not own, so
// apart from the ring's closing link the structures come apart when their local owners go out of
// scope. The build flag selects one of two sets of types and round functions, and main works with
// either.
constexpr int64_t kModulus = 1000000007;
constexpr int kRingSize = 8;
constexpr int kPairs = 4;

#ifdef SHARED

struct RingNode {
  std::shared_ptr<RingNode> next;
  std::weak_ptr<RingNode> prev;
  int32_t value = 0;
};
struct Child;
struct Parent {
  std::shared_ptr<Child> child;
  int32_t value = 0;
};
struct Child {
  std::weak_ptr<Parent> parent;
  int32_t value = 0;
};

static int64_t ring_round(int32_t round) {
  auto head = std::make_shared<RingNode>();
  head->value = round * kRingSize;
  auto last = head;
  for (int k = 1; k < kRingSize; ++k) {
    auto node = std::make_shared<RingNode>();
    node->value = round * kRingSize + k;
    node->prev = last;
    last->next = node;
    // The link from the previous node already shares ownership, so last can take over this
    // reference without another count change.
    last = std::move(node);
  }
  last->next = head;
  head->prev = last;
  int64_t sum = 0;
  const RingNode* p = head.get();
  for (int k = 0; k < kRingSize; ++k, p = p->next.get()) sum += p->value;
  std::shared_ptr<RingNode> q = head;
  // lock turns the weak link into an owner for the step. After eight steps q is back at the head.
  for (int k = 0; k < kRingSize; ++k, q = q->prev.lock()) sum += 2 * static_cast<int64_t>(q->value);
  q.reset();
  // Without this the head would own itself through the ring, and its count could not reach zero.
  last->next.reset();  // break the strong cycle
  return sum;
}

static int64_t pair_round(int32_t round) {
  int64_t sum = 0;
  for (int j = 0; j < kPairs; ++j) {
    auto parent = std::make_shared<Parent>();
    auto child = std::make_shared<Child>();
    parent->value = round * kPairs + j;
    child->value = 3 * parent->value;
    // The weak link leaves the parent with one owner, the local variable, so the pair dies at the
    // end of the iteration.
    child->parent = parent;
    parent->child = std::move(child);
    // The local parent is still alive, so lock cannot return null here.
    sum += parent->child->value + parent->child->parent.lock()->value;
  }
  return sum;
}

#else

struct RingNode {
  std::unique_ptr<RingNode> next;
  // Raw because the head already has an owner; a second unique_ptr to it would free it twice.
  RingNode* closing = nullptr;  // the last node's link to the head
  RingNode* prev = nullptr;
  int32_t value = 0;
  // Prefers the owning link and falls back to closing, which ring_round sets on the last node
  // alone, so the forward walk can pass from the tail to the head.
  const RingNode* forward() const { return next ? next.get() : closing; }
};
struct Child;
struct Parent {
  std::unique_ptr<Child> child;
  int32_t value = 0;
};
struct Child {
  Parent* parent = nullptr;
  int32_t value = 0;
};

static int64_t ring_round(int32_t round) {
  auto head = std::make_unique<RingNode>();
  head->value = round * kRingSize;
  RingNode* last = head.get();
  for (int k = 1; k < kRingSize; ++k) {
    auto node = std::make_unique<RingNode>();
    node->value = round * kRingSize + k;
    node->prev = last;
    last->next = std::move(node);
    // The move has emptied node, so the address is taken from the link that now owns it.
    last = last->next.get();
  }
  last->closing = head.get();
  head->prev = last;
  int64_t sum = 0;
  const RingNode* p = head.get();
  for (int k = 0; k < kRingSize; ++k, p = p->forward()) sum += p->value;
  p = head.get();
  for (int k = 0; k < kRingSize; ++k, p = p->prev) sum += 2 * static_cast<int64_t>(p->value);
  // Destroying head frees the eight nodes along next; the raw links need no cleanup.
  return sum;
}

static int64_t pair_round(int32_t round) {
  int64_t sum = 0;
  for (int j = 0; j < kPairs; ++j) {
    auto parent = std::make_unique<Parent>();
    auto child = std::make_unique<Child>();
    parent->value = round * kPairs + j;
    child->value = 3 * parent->value;
    child->parent = parent.get();
    // The child moves to its parent, while its raw link back stays valid because the parent object
    // itself does not move.
    parent->child = std::move(child);
    sum += parent->child->value + parent->child->parent->value;
  }
  return sum;
}

#endif

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200000;
  int64_t sum = 0;
  for (int r = 0; r < rounds; ++r) {
    // Reducing after every round keeps the running sum small, however many rounds are asked for.
    sum = (sum + ring_round(r)) % kModulus;
    sum = (sum + pair_round(r)) % kModulus;
  }
  std::printf("%lld\n", static_cast<long long>(sum));
  return 0;
}
