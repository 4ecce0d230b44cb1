# cycles in Nim; built with --mm:orc and with --mm:arc, -d:danger. Every
# link is a strong ref. ORC reclaims the dead cycles itself; ARC has no cycle
# collector, so under ARC the program breaks each cycle by hand before
# dropping its outside reference.
import os, strutils

const
  modulus = 1_000_000_007'i64
  ringSize = 8
  pairs = 4

type
  RingNode = ref object
    next, prev: RingNode
    value: int32
  Child = ref object
    parent: Parent
    value: int32
  Parent = ref object
    child: Child
    value: int32

proc ringRound(round: int32): int64 =
  let head = RingNode(value: round * ringSize)
  var last = head
  for k in 1'i32 ..< ringSize:
    let node = RingNode(value: round * ringSize + k, prev: last)
    last.next = node
    last = node
  last.next = head
  head.prev = last
  var p = head
  for k in 0 ..< ringSize:
    result += int64(p.value)
    p = p.next
  for k in 0 ..< ringSize:
    result += 2 * int64(p.value)
    p = p.prev
  when defined(gcArc):
    for k in 0 ..< ringSize:
      let next = p.next
      p.next = nil
      p.prev = nil
      p = next
  p = nil
  last = nil

proc pairRound(round: int32): int64 =
  for j in 0'i32 ..< pairs:
    let parent = Parent(value: round * pairs + j)
    let child = Child(value: 3 * parent.value, parent: parent)
    parent.child = child
    result += int64(parent.child.value) + int64(parent.child.parent.value)
    when defined(gcArc):
      child.parent = nil

proc main() =
  let rounds = if paramCount() >= 1: parseInt(paramStr(1)) else: 200_000
  var sum = 0'i64
  for r in 0'i32 ..< int32(rounds):
    sum = (sum + ringRound(r)) mod modulus
    sum = (sum + pairRound(r)) mod modulus
  echo sum

main()
