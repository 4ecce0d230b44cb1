"""deep list in Python 3: dropped by dropping the head."""
import sys

MODULUS = 1_000_000_007


class Node:
    __slots__ = ("next", "value")

    def __init__(self, nxt, value):
        self.next = nxt
        self.value = value


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    head = None
    for i in range(n):
        head = Node(head, i)
    acc = 0
    p = head
    while p is not None:
        acc = (acc + p.value) % MODULUS
        p = p.next
    acc = (acc * 31 + n) % MODULUS
    del p
    head = None
    print(acc)


main()
