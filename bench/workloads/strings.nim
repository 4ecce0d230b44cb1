# strings in Nim: $ and & on string; built with --mm:orc and --mm:arc.
import os, strutils

const modulus = 1_000_000_007'i64

proc main() =
  let n = if paramCount() >= 1: parseInt(paramStr(1)) else: 10_000_000
  var sum = 0'i64
  for i in 0'i32 ..< int32(n):
    let s = $i & "," & $(7 * i)
    let len = s.len
    sum = (sum + int64(len) + 3 * int64(ord(s[len div 2])) + 5 * int64(ord(s[len - 1]))) mod modulus
  echo sum

main()
