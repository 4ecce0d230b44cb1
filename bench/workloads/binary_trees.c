/* binary-trees in C: malloc/free, a recursive free of each tree. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Builds full binary trees, counts their nodes and frees them, folding the counts into a checksum.
   One long-lived tree stays allocated while many short-lived trees of growing depth come and go. */
#define MODULUS 1000000007

typedef struct node {
  struct node* left;
  struct node* right;
} node;

static node* bottom_up(int depth) {
  node* n = malloc(sizeof *n);
  if (n == NULL) abort();
  if (depth > 0) {
    n->left = bottom_up(depth - 1);
    n->right = bottom_up(depth - 1);
  } else {
    n->left = n->right = NULL;
  }
  return n;
}

/* Testing one child is enough, since bottom_up sets both or neither. A tree of depth 4 gives 31. */
static int32_t check(const node* t) { return t->left == NULL ? 1 : 1 + check(t->left) + check(t->right); }

static void release(node* t) {
  if (t->left != NULL) {
    release(t->left);
    release(t->right);
  }
  /* The children go first, because their pointers are read from this node. */
  free(t);
}

static int64_t mix(int64_t sum, int64_t x) { return (sum * 31 + x) % MODULUS; }

int main(int argc, char** argv) {
  const int min_depth = 4;
  int n = argc > 1 ? atoi(argv[1]) : 18;
  int max_depth = n > min_depth + 2 ? n : min_depth + 2;
  int64_t sum = 0;
  node* t = bottom_up(max_depth + 1);
  sum = mix(sum, max_depth + 1);
  sum = mix(sum, check(t));
  release(t);
  node* long_lived = bottom_up(max_depth);
  for (int depth = min_depth; depth <= max_depth; depth += 2) {
    /* Deeper trees are built less often: with max_depth 18, depth 4 runs 262144 times and depth 18
       only 16 times. */
    int iterations = 1 << (max_depth - depth + min_depth);
    int64_t total = 0;
    for (int i = 0; i < iterations; ++i) {
      t = bottom_up(depth);
      total += check(t);
      release(t);
    }
    sum = mix(sum, iterations);
    sum = mix(sum, depth);
    sum = mix(sum, total % MODULUS);
  }
  sum = mix(sum, max_depth);
  sum = mix(sum, check(long_lived));
  release(long_lived);
  printf("%lld\n", (long long)sum);
  return 0;
}
