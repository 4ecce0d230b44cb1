/* binary-trees: the main module as the compiler emits it. A tree node is a
 * layout object with two reference slots; a leaf's slots are null. Locals
 * own their counts and move them at their last use, so building a tree
 * costs no counting and a tree dies by one release of its root. */
#include "core.h"
#include "corvane.h"
#include "workload.h"

typedef struct tree_node {
  struct tree_node* left;
  struct tree_node* right;
} tree_node;

/* Entry 0: tree_node, 4 words, slots at words 0 and 2. */
uint32_t corvane_layout_table_data[] = {4, 2, CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)};

void corvane_init(void) { corvane_layout_table = corvane_layout_table_data; }

static tree_node* bottom_up(int32_t depth) {
  tree_node* left = NULL;
  tree_node* right = NULL;
  tree_node* node;
  if (depth > 0) {
    left = bottom_up(depth - 1);
    right = bottom_up(depth - 1);
  }
  node = (tree_node*)corvane_malloc(sizeof(tree_node));
  corvane_header_of(node)->meta = CORVANE_LAYOUT_WORD(0);
  node->left = left; /* moved */
  node->right = right;
  return node;
}

/* Borrows the tree. */
static int32_t check(const tree_node* t) {
  if (t->left == NULL) return 1;
  return 1 + check(t->left) + check(t->right);
}

static int64_t mix(int64_t sum, int64_t x) { return (sum * 31 + x) % WORKLOAD_MODULUS; }

void corvane_main(void) {
  const int32_t min_depth = 4;
  int32_t n = workload_size(18);
  int32_t max_depth = n > min_depth + 2 ? n : min_depth + 2;
  int64_t sum = 0;
  int32_t depth;
  tree_node* t;
  tree_node* long_lived;

  t = bottom_up(max_depth + 1);
  sum = mix(sum, max_depth + 1);
  sum = mix(sum, check(t));
  corvane_decref(t);

  long_lived = bottom_up(max_depth);
  for (depth = min_depth; depth <= max_depth; depth += 2) {
    int32_t iterations = 1 << (max_depth - depth + min_depth);
    int64_t total = 0;
    int32_t i;
    for (i = 0; i < iterations; ++i) {
      t = bottom_up(depth);
      total += check(t);
      corvane_decref(t);
    }
    sum = mix(sum, iterations);
    sum = mix(sum, depth);
    sum = mix(sum, total % WORKLOAD_MODULUS);
  }
  sum = mix(sum, max_depth);
  sum = mix(sum, check(long_lived));
  corvane_decref(long_lived);
  workload_print_checksum(sum);
}
