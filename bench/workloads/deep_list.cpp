// deep list in C++ with std::shared_ptr (-DSHARED) or std::unique_ptr: the
// list is dropped by releasing its head, as the smart pointers do it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
  Ptr next;
  int32_t value = 0;
};

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10000000;
  Ptr head;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    Ptr p = MAKE_NODE();
    p->next = std::move(head);
    p->value = i;
    head = std::move(p);
  }
  for (const Node* p = head.get(); p != nullptr; p = p->next.get()) sum = (sum + p->value) % kModulus;
  sum = (sum * 31 + n) % kModulus;
  head.reset();
  std::printf("%lld\n", static_cast<long long>(sum));
  return 0;
}
