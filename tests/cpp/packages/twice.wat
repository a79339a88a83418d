;; Lists "solo" twice, with "echo" between: alone it is refused for "solo",
;; after the echo module for "echo" (the first taken name in its order).
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"solo\",\"echo\",\"solo\"]")
  (func (export "volp_markers") (result i64) (i64.const 22))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param i32 i32) (result i64) (i64.const 0)))
