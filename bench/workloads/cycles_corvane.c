/* cycles: each round builds a doubly linked ring and parent <-> child
 * pairs, walks them, and drops its only outside reference to each. Every
 * reference is counted, both directions. The program runs in complete cycle
 * mode: locals move at their last use, and releasing the outside reference
 * with the cyclic release records the object it leaves with owners; the
 * collector runs when one is due and reclaims each dead cycle from that one
 * recorded member. */
#include "core.h"
#include "corvane.h"
#include "workload.h"

#define RING_SIZE 8
#define PAIRS 4

typedef struct ring_node {
  struct ring_node* next;
  struct ring_node* prev;
  int32_t value;
  int32_t unused;
} ring_node;

typedef struct child_node child_node;
typedef struct parent_node {
  child_node* child;
  int32_t value;
  int32_t unused;
} parent_node;
struct child_node {
  parent_node* parent;
  int32_t value;
  int32_t unused;
};

/* Entry 0: ring_node (6 words, slots at 0 and 2); entry 4: parent_node;
 * entry 7: child_node (4 words, one slot at 0 each). */
uint32_t corvane_layout_table_data[] = {
    6, 2, CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2), 4, 1, CORVANE_FIELD_REF(0), 4, 1, CORVANE_FIELD_REF(0)};
#define RING_LAYOUT CORVANE_LAYOUT_WORD(0)
#define PARENT_LAYOUT CORVANE_LAYOUT_WORD(4)
#define CHILD_LAYOUT CORVANE_LAYOUT_WORD(7)

/* The mode is chosen before the first object exists. */
void corvane_init(void) {
  corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
  corvane_layout_table = corvane_layout_table_data;
}

static void* new_object(uint64_t size, uint32_t layout) {
  void* obj = corvane_malloc(size);
  corvane_header_of(obj)->meta = layout;
  return obj;
}

static int64_t ring_round(int32_t round) {
  ring_node* head = (ring_node*)new_object(sizeof(ring_node), RING_LAYOUT);
  ring_node* last;
  const ring_node* p;
  int64_t sum = 0;
  int32_t k;
  head->value = round * RING_SIZE;
  head->next = NULL;
  head->prev = NULL;
  corvane_incref_inline(head);
  last = head;
  for (k = 1; k < RING_SIZE; ++k) {
    ring_node* node = (ring_node*)new_object(sizeof(ring_node), RING_LAYOUT);
    node->value = round * RING_SIZE + k;
    node->next = NULL;
    corvane_incref_inline(node);
    last->next = node;
    node->prev = last; /* moved */
    last = node;       /* moved */
  }
  corvane_incref_inline(head);
  last->next = head;
  head->prev = last; /* moved */
  for (p = head, k = 0; k < RING_SIZE; ++k, p = p->next) sum += p->value;
  for (p = head, k = 0; k < RING_SIZE; ++k, p = p->prev) sum += 2 * (int64_t)p->value;
  corvane_release_cyclic_inline(head);
  return sum;
}

static int64_t pair_round(int32_t round) {
  int64_t sum = 0;
  int32_t j;
  for (j = 0; j < PAIRS; ++j) {
    parent_node* parent = (parent_node*)new_object(sizeof(parent_node), PARENT_LAYOUT);
    child_node* child = (child_node*)new_object(sizeof(child_node), CHILD_LAYOUT);
    parent->value = round * PAIRS + j;
    child->value = 3 * parent->value;
    corvane_incref_inline(parent);
    child->parent = parent;
    parent->child = child; /* moved */
    sum += parent->child->value + parent->child->parent->value;
    corvane_release_cyclic_inline(parent);
  }
  return sum;
}

void corvane_main(void) {
  int32_t rounds = workload_size(200000);
  int64_t sum = 0;
  int32_t r;
  for (r = 0; r < rounds; ++r) {
    sum = (sum + ring_round(r)) % WORKLOAD_MODULUS;
    sum = (sum + pair_round(r)) % WORKLOAD_MODULUS;
  }
  corvane_collect_cycles();
  workload_print_checksum(sum);
}
