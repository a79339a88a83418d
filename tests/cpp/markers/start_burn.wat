;; The start function spends 9,000,000 of a call's 10,000,000 units (five
;; instructions per loop turn); marker "cheap" then succeeds and marker
;; "dear", which needs 3,500,000 more, runs out of fuel: every call pays for
;; its instantiation.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"cheap\",\"dear\"]")
  (data (i32.const 64) "{\"value\":1}")
  (func $start (local $n i32)
    (local.set $n (i32.const 1800000))
    (loop $burn (br_if $burn (local.tee $n (i32.sub (local.get $n) (i32.const 1))))))
  (start $start)
  (func (export "volp_markers") (result i64) (i64.const 16))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param $addr i32) (param $len i32) (result i64) (local $n i32)
    (if (i32.eq (i32.load8_u offset=21 (local.get $addr)) (i32.const 100))  ;; 'd'
      (then
        (local.set $n (i32.const 700000))
        (loop $burn (br_if $burn (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))))
    (i64.const 0x400000000b)))
