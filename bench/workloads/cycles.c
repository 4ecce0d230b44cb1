/* cycles in C: the same rings and pairs with plain pointers; the program
 * knows their shapes and frees every node itself. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Each round builds one ring of eight nodes and four parent and child pairs, walks the links both
   ways and frees everything before returning. The sums of the rounds are folded into one printed
   checksum. */
#define MODULUS 1000000007
#define RING_SIZE 8
#define PAIRS 4

typedef struct ring_node {
  struct ring_node* next;
  struct ring_node* prev;
  int32_t value;
} ring_node;

typedef struct child_node child_node;
typedef struct parent_node {
  child_node* child;
  int32_t value;
} parent_node;
struct child_node {
  parent_node* parent;
  int32_t value;
};

static void* new_block(size_t size) {
  void* p = malloc(size);
  if (p == NULL) abort();
  return p;
}

static int64_t ring_round(int32_t round) {
  ring_node* head = new_block(sizeof(ring_node));
  ring_node* last = head;
  int64_t sum = 0;
  head->value = round * RING_SIZE;
  for (int k = 1; k < RING_SIZE; ++k) {
    ring_node* node = new_block(sizeof(ring_node));
    node->value = round * RING_SIZE + k;
    last->next = node;
    node->prev = last;
    last = node;
  }
  /* Closes the ring in both directions; until here head->prev and last->next are uninitialized. */
  last->next = head;
  head->prev = last;
  const ring_node* p = head;
  for (int k = 0; k < RING_SIZE; ++k, p = p->next) sum += p->value;
  p = head;
  /* Walks head, last and so on backwards with double weight. Round 0 gives 28 forwards and 56
     backwards, 84 in all. */
  for (int k = 0; k < RING_SIZE; ++k, p = p->prev) sum += 2 * (int64_t)p->value;
  ring_node* q = head;
  for (int k = 0; k < RING_SIZE; ++k) {
    /* Read before the free, since q is gone afterwards. Counting nodes ends the loop, as a ring
       has no null link. */
    ring_node* next = q->next;
    free(q);
    q = next;
  }
  return sum;
}

static int64_t pair_round(int32_t round) {
  int64_t sum = 0;
  for (int j = 0; j < PAIRS; ++j) {
    parent_node* parent = new_block(sizeof(parent_node));
    child_node* child = new_block(sizeof(child_node));
    parent->value = round * PAIRS + j;
    child->value = 3 * parent->value;
    child->parent = parent;
    parent->child = child;
    /* Adds four times the parent's value, so round 0 gives 0 + 4 + 8 + 12 = 24. */
    sum += parent->child->value + parent->child->parent->value;
    free(parent->child);
    free(parent);
  }
  return sum;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 200000;
  int64_t sum = 0;
  for (int r = 0; r < rounds; ++r) {
    sum = (sum + ring_round(r)) % MODULUS;
    sum = (sum + pair_round(r)) % MODULUS;
  }
  printf("%lld\n", (long long)sum);
  return 0;
}
