;; Answers {"value":<the request>}: the value a key gets is the request as an
;; object, so a test sees exactly what the engine sent. Lists a built-in name
;; ("env", never dispatched), a name with a block that is not built in
;; ("sort", dispatched) and "2" (an argument elsewhere, a marker here).
(module
  (memory (export "memory") 5)
  (data (i32.const 0) "[\"echo\",\"env\",\"sort\",\"2\"]")
  (data (i32.const 1015) "{\"value\":")
  (func (export "volp_markers") (result i64) (i64.const 25))
  ;; the request goes right after the 9-byte prefix
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param $addr i32) (param $len i32) (result i64)
    (i32.store8 (i32.add (local.get $addr) (local.get $len)) (i32.const 125))  ;; "}"
    ;; address 1015, length: prefix + request + "}"
    (i64.or (i64.const 0x3f700000000) (i64.extend_i32_u (i32.add (local.get $len) (i32.const 10))))))
