;; An i64 counting loop: s += i for i in [0, n).
;; bench_wasm.py adds an export "main" that calls the kernel with its size.
(module
  (func $sum (param $n i64) (result i64)
    (local $i i64) (local $s i64)
    (loop $next
      (local.set $s (i64.add (local.get $s) (local.get $i)))
      (local.set $i (i64.add (local.get $i) (i64.const 1)))
      (br_if $next (i64.lt_s (local.get $i) (local.get $n))))
    (local.get $s)))
