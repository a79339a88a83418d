;; Loads (its marker list is sound), but exports volp_apply with one
;; parameter instead of two: every application fails.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"typo\"]")
  (func (export "volp_markers") (result i64) (i64.const 8))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param i32) (result i64) (i64.const 0)))
