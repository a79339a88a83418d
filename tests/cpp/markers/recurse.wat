;; volp_apply recurses without end: the call depth limit stops it.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"deep\"]")
  (func (export "volp_markers") (result i64) (i64.const 8))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func $apply (export "volp_apply") (param i32 i32) (result i64)
    (call $apply (local.get 0) (local.get 1))))
