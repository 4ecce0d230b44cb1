# deep list in Nim; built with --mm:orc and with --mm:arc, -d:danger.
import os, strutils

type
  Node = ref object
    next: Node
    value: int32

const modulus = 1_000_000_007'i64

proc main() =
  let n = if paramCount() >= 1: parseInt(paramStr(1)) else: 10_000_000
  var head: Node = nil
  for i in 0 ..< n:
    head = Node(next: head, value: int32(i))
  var sum = 0'i64
  var p = head
  while p != nil:
    sum = (sum + int64(p.value)) mod modulus
    p = p.next
  sum = (sum * 31 + int64(n)) mod modulus
  head = nil
  echo sum

main()
