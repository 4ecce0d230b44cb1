/*
 * Small programs with one ownership mistake each, run against the checked
 * library by tests/checked/run.sh: `mistakes CASE wrong` makes the mistake,
 * `mistakes CASE right` does the same work correctly. Every run ends by
 * printing the library's count of live objects.
 */
#include <corvane.h>
#include <stdio.h>
#include <string.h>

static const uint32_t layouts[] = {
    /* 0: a pair of references */
    4,
    2,
    CORVANE_FIELD_REF(0),
    CORVANE_FIELD_REF(2),
    /* 4: the same pair with its second offset written in bytes, not words */
    4,
    2,
    CORVANE_FIELD_REF(0),
    CORVANE_FIELD_REF(8),
};
enum { PAIR = 0, PAIR_IN_BYTES = 4 };

static void** make_pair(uint32_t entry, void* first, void* second) {
  void** pair = (void**)corvane_malloc(16);
  corvane_header_of(pair)->meta = CORVANE_LAYOUT_WORD(entry);
  pair[0] = first;
  pair[1] = second;
  return pair;
}

/* A string held by two pairs, retained only once when wrong. */
static void missing_incref(int wrong) {
  uint16_t* s = corvane_make_string(3, 'x');
  void** a = make_pair(PAIR, s, NULL);
  void** b;
  if (!wrong) corvane_incref_inline(s);
  b = make_pair(PAIR, s, NULL);
  corvane_decref_inline(a);
  corvane_decref_inline(b);
}

/* One owner, released twice when wrong. */
static void double_release(int wrong) {
  void** p = make_pair(PAIR, NULL, NULL);
  corvane_decref_inline(p);
  if (wrong) corvane_decref_inline(p);
}

/* An object whose layout entry gives a field offset in bytes when wrong. */
static void bad_layout(int wrong) {
  uint16_t* s = corvane_make_string(1, 'y');
  void** p = make_pair(wrong ? PAIR_IN_BYTES : PAIR, NULL, s);
  corvane_decref_inline(p);
}

/* Two pairs that hold each other in complete mode, released with plain
 * decrefs when wrong, then a collection. */
static void cyclic_plain_decref(int wrong) {
  void** a;
  void** b;
  corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
  a = make_pair(PAIR, NULL, NULL);
  b = make_pair(PAIR, NULL, NULL);
  corvane_incref_inline(a);
  b[0] = a;
  corvane_incref_inline(b);
  a[0] = b;
  if (wrong) {
    corvane_decref_inline(a);
    corvane_decref_inline(b);
  } else {
    corvane_release_cyclic_inline(a);
    corvane_release_cyclic_inline(b);
  }
  corvane_collect_cycles();
  corvane_flush_cycles();
}

/* An object recorded twice when wrong (the second record is the mistake),
 * then released and collected. */
static void recorded_twice(int wrong) {
  void** p = make_pair(PAIR, NULL, NULL);
  corvane_push_root(p);
  if (wrong) corvane_push_root(p);
  corvane_decref_inline(p);
  corvane_collect_cycles();
}

/* A string never released when wrong. */
static void leak(int wrong) {
  uint16_t* s = corvane_make_string(2, 'z');
  if (!wrong) corvane_decref_inline(s);
}

static const struct {
  const char* name;
  void (*run)(int wrong);
} cases[] = {
    {"missing_incref", missing_incref}, {"double_release", double_release},
    {"bad_layout", bad_layout},         {"cyclic_plain_decref", cyclic_plain_decref},
    {"recorded_twice", recorded_twice}, {"leak", leak},
};

/* The main module's shape as compiled code has it: main starts the
 * run-time, then corvane_init and corvane_main. */
static const char* case_name;
static int case_wrong;
static int status = 2;

void corvane_init(void) { corvane_layout_table = layouts; }

void corvane_main(void) {
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (strcmp(case_name, cases[i].name) == 0) {
      cases[i].run(case_wrong);
      printf("live %lld\n", (long long)corvane_live_objects());
      status = 0;
      return;
    }
  }
  fprintf(stderr, "no case %s\n", case_name);
}

int main(int argc, char** argv) {
  corvane_runtime_init(argc, argv);
  if (argc != 3 || (strcmp(argv[2], "wrong") != 0 && strcmp(argv[2], "right") != 0)) {
    fprintf(stderr, "usage: mistakes CASE wrong|right\n");
    return 2;
  }
  case_name = argv[1];
  case_wrong = strcmp(argv[2], "wrong") == 0;
  corvane_init();
  corvane_main();
  return status;
}
