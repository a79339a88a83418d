;; Declares the interpreter's whole memory ceiling (4,096 pages, 256 MiB) as
;; its initial memory: instantiation cannot pay for it within a call's fuel.
(module
  (memory (export "memory") 4096)
  (data (i32.const 0) "[\"big\"]")
  (func (export "volp_markers") (result i64) (i64.const 7))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param i32 i32) (result i64) (i64.const 0)))
