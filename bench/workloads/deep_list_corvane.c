/* deep list: n nodes built by prepending, walked, dropped by one release of
 * the head. A node is a layout object with one reference slot and an Int. */
#include "core.h"
#include "corvane.h"
#include "workload.h"

typedef struct list_node {
  struct list_node* next;
  int32_t value;
  int32_t unused;
} list_node;

/* Entry 0: list_node, 4 words, one slot at word 0 (the Int is not listed). */
uint32_t corvane_layout_table_data[] = {4, 1, CORVANE_FIELD_REF(0)};

void corvane_init(void) { corvane_layout_table = corvane_layout_table_data; }

void corvane_main(void) {
  int32_t n = workload_size(10000000);
  list_node* head = NULL;
  const list_node* p;
  int64_t sum = 0;
  int32_t i;
  for (i = 0; i < n; ++i) {
    list_node* node = (list_node*)corvane_malloc(sizeof(list_node));
    corvane_header_of(node)->meta = CORVANE_LAYOUT_WORD(0);
    node->next = head; /* moved */
    node->value = i;
    head = node;
  }
  for (p = head; p != NULL; p = p->next) sum = (sum + p->value) % WORKLOAD_MODULUS;
  sum = (sum * 31 + n) % WORKLOAD_MODULUS;
  if (head != NULL) corvane_decref(head);
  workload_print_checksum(sum);
}
