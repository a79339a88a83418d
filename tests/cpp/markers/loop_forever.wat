;; volp_apply never returns: it must run out of fuel.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"spin\"]")
  (func (export "volp_markers") (result i64) (i64.const 8))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param i32 i32) (result i64)
    (loop $forever (br $forever))
    (i64.const 0)))
