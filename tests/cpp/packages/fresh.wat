;; Keeps state between calls if it can: the start function sets a global to
;; 1 and byte 100 of memory to 5; every call adds one to both, grows the
;; memory by a page and answers {"value":"GMP"} (the global, the byte and
;; the memory size in pages as digits). A fresh instance answers "262".
(module
  (memory (export "memory") 1)
  (global $g (mut i32) (i32.const 0))
  (data (i32.const 0) "[\"fresh\"]")
  (data (i32.const 64) "{\"value\":\"...\"}")
  (func $start
    (global.set $g (i32.const 1))
    (i32.store8 (i32.const 100) (i32.const 5)))
  (start $start)
  (func (export "volp_markers") (result i64) (i64.const 9))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param i32 i32) (result i64)
    (global.set $g (i32.add (global.get $g) (i32.const 1)))
    (i32.store8 (i32.const 100) (i32.add (i32.load8_u (i32.const 100)) (i32.const 1)))
    (drop (memory.grow (i32.const 1)))
    (i32.store8 (i32.const 74) (i32.add (i32.const 48) (global.get $g)))
    (i32.store8 (i32.const 75) (i32.add (i32.const 48) (i32.load8_u (i32.const 100))))
    (i32.store8 (i32.const 76) (i32.add (i32.const 48) (memory.size)))
    (i64.const 0x400000000f)))
