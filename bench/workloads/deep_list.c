/* deep list in C: malloc per node, freed by a loop from the head. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define MODULUS 1000000007

typedef struct node {
  struct node* next;
  int32_t value;
} node;

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 10000000;
  node* head = NULL;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    node* p = malloc(sizeof *p);
    if (p == NULL) abort();
    p->next = head;
    p->value = i;
    head = p;
  }
  for (const node* p = head; p != NULL; p = p->next) sum = (sum + p->value) % MODULUS;
  sum = (sum * 31 + n) % MODULUS;
  while (head != NULL) {
    node* next = head->next;
    free(head);
    head = next;
  }
  printf("%lld\n", (long long)sum);
  return 0;
}
