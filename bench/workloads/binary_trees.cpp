// binary-trees in C++ with std::shared_ptr (-DSHARED) or std::unique_ptr.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Builds, counts and drops full binary trees through the smart pointer type chosen at build time,
// printing a checksum of the node counts. Ownership runs from parent to child, so dropping a root
// frees its whole tree recursively.
constexpr int64_t kModulus = 1000000007;

struct Node;
#ifdef SHARED
using Ptr = std::shared_ptr<Node>;
#define MAKE_NODE std::make_shared<Node>
#else
using Ptr = std::unique_ptr<Node>;
#define MAKE_NODE std::make_unique<Node>
#endif

struct Node {
  Ptr left;
  Ptr right;
};

static Ptr bottom_up(int depth) {
  // Both links start out null, so a leaf needs no further setup.
  Ptr n = MAKE_NODE();
  if (depth > 0) {
    n->left = bottom_up(depth - 1);
    n->right = bottom_up(depth - 1);
  }
  return n;
}

static int32_t check(const Node& t) { return t.left ? 1 + check(*t.left) + check(*t.right) : 1; }

static int64_t mix(int64_t sum, int64_t x) { return (sum * 31 + x) % kModulus; }

int main(int argc, char** argv) {
  const int min_depth = 4;
  int n = argc > 1 ? std::atoi(argv[1]) : 18;
  int max_depth = n > min_depth + 2 ? n : min_depth + 2;
  int64_t sum = 0;
  {
    // The block ends this tree's life before long_lived is built.
    Ptr t = bottom_up(max_depth + 1);
    sum = mix(sum, max_depth + 1);
    sum = mix(sum, check(*t));
  }
  Ptr long_lived = bottom_up(max_depth);
  for (int depth = min_depth; depth <= max_depth; depth += 2) {
    int iterations = 1 << (max_depth - depth + min_depth);
    int64_t total = 0;
    // The temporary tree lives until the end of the full expression, so check reads live nodes and
    // the tree is freed before the next iteration.
    for (int i = 0; i < iterations; ++i) total += check(*bottom_up(depth));
    sum = mix(sum, iterations);
    sum = mix(sum, depth);
    sum = mix(sum, total % kModulus);
  }
  sum = mix(sum, max_depth);
  sum = mix(sum, check(*long_lived));
  long_lived.reset();
  std::printf("%lld\n", static_cast<long long>(sum));
  return 0;
}
