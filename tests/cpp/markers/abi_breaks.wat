;; Loads, then breaks the application contract in volp_alloc: for a request
;; longer than 100 bytes it executes unreachable, for a shorter one it
;; answers an address (2^32 - 16) where the request cannot be written.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"alloc\"]")
  (func (export "volp_markers") (result i64) (i64.const 9))
  (func (export "volp_alloc") (param $n i32) (result i32)
    (if (i32.gt_u (local.get $n) (i32.const 100)) (then unreachable))
    (i32.const -16))
  (func (export "volp_apply") (param i32 i32) (result i64) (i64.const 0)))
