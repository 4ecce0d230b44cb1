"""cycles in Python 3: strong references both ways; the garbage collector
reclaims the dead cycles."""
import sys

MODULUS = 1_000_000_007
RING_SIZE = 8
PAIRS = 4


class RingNode:
    __slots__ = ("next", "prev", "value")

    def __init__(self, value):
        self.next = None
        self.prev = None
        self.value = value


class Parent:
    __slots__ = ("child", "value")

    def __init__(self, value):
        self.child = None
        self.value = value


class Child:
    __slots__ = ("parent", "value")

    def __init__(self, parent, value):
        self.parent = parent
        self.value = value


def ring_round(rnd):
    head = RingNode(rnd * RING_SIZE)
    last = head
    for k in range(1, RING_SIZE):
        node = RingNode(rnd * RING_SIZE + k)
        node.prev = last
        last.next = node
        last = node
    last.next = head
    head.prev = last
    total = 0
    p = head
    for _ in range(RING_SIZE):
        total += p.value
        p = p.next
    for _ in range(RING_SIZE):
        total += 2 * p.value
        p = p.prev
    return total


def pair_round(rnd):
    total = 0
    for j in range(PAIRS):
        parent = Parent(rnd * PAIRS + j)
        parent.child = Child(parent, 3 * parent.value)
        total += parent.child.value + parent.child.parent.value
    return total


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    acc = 0
    for r in range(rounds):
        acc = (acc + ring_round(r)) % MODULUS
        acc = (acc + pair_round(r)) % MODULUS
    print(acc)


main()
