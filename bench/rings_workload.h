/* The moved-ring workload shared by cycle_bench and moved_rings: a doubly
 * linked ring of four and a parent<->child pair, each fresh value stored by a
 * copy where it is used again and moved into its field at its last use, then
 * the program's own references released. `fresh` makes a node (layout entry
 * 0 of rings_layouts), `release` drops an owned reference. Plain C. */
#ifndef CORVANE_BENCH_RINGS_WORKLOAD_H
#define CORVANE_BENCH_RINGS_WORKLOAD_H

#include "corvane.h"

typedef struct RingNode {
  struct RingNode* next;
  struct RingNode* prev;
} RingNode;

static const uint32_t rings_layouts[] = {4, 2, CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)};

static inline RingNode* ring_node_new(void) {
  RingNode* n = (RingNode*)corvane_malloc(sizeof(RingNode));
  corvane_header_of(n)->meta = CORVANE_LAYOUT_WORD(0);
  n->next = NULL;
  n->prev = NULL;
  return n;
}

/* 2 when the ring closes after four steps and the child refers back. */
static inline long rings_iteration(RingNode* (*fresh)(void), void (*release)(void*)) {
  RingNode *a = fresh(), *b = fresh(), *c = fresh(), *d = fresh();
  RingNode *parent = fresh(), *child = fresh();
  long seen;
  corvane_incref_inline(b);
  a->next = b;
  corvane_incref_inline(a);
  b->prev = a;
  corvane_incref_inline(c);
  b->next = c;
  c->prev = b; /* move */
  corvane_incref_inline(d);
  c->next = d;
  d->prev = c; /* move */
  corvane_incref_inline(a);
  d->next = a;
  a->prev = d; /* move */
  corvane_incref_inline(parent);
  child->prev = parent;
  parent->next = child; /* move */
  seen = (a->next->next->next->next == a) + (parent->next->prev == parent);
  release(a);
  release(parent);
  return seen;
}

#endif
