;; No volp_alloc, and volp_apply answers an i32: the missing volp_alloc is
;; reported, being looked up first.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"x\"]")
  (func (export "volp_markers") (result i64) (i64.const 5))
  (func (export "volp_apply") (param i32 i32) (result i32) (i32.const 0)))
