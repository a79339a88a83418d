;; Fills a 1 MiB buffer, then hashes it byte by byte `passes` times:
;; bench_wasm.py adds an export "main" that calls the kernel with its size.
;; loads, multiply-add, a counted inner loop.
(module
  (memory 17)
  (func $buffer (param $passes i32) (result i32)
    (local $i i32) (local $acc i32) (local $p i32)
    (loop $fill
      (i32.store8 (local.get $i) (i32.mul (local.get $i) (i32.const 0x9E3779B1)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $fill (i32.lt_u (local.get $i) (i32.const 1048576))))
    (loop $pass
      (local.set $i (i32.const 0))
      (loop $byte
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31))
                                 (i32.load8_u (local.get $i))))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $byte (i32.lt_u (local.get $i) (i32.const 1048576))))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (br_if $pass (i32.lt_u (local.get $p) (local.get $passes))))
    (local.get $acc)))
