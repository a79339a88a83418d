;; Has a memory but does not export it.
(module
  (memory 1)
  (data (i32.const 0) "[\"x\"]")
  (func (export "volp_markers") (result i64) (i64.const 5))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param i32 i32) (result i64) (i64.const 0)))
