;; Imports a host function: a marker module is offered none, so it cannot
;; be instantiated.
(module
  (import "env" "host_log" (func $log (param i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"logged\"]")
  (func (export "volp_markers") (result i64) (call $log (i32.const 0)) (i64.const 10))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param i32 i32) (result i64) (i64.const 0)))
