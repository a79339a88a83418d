;; Marker "grow" grows the memory a page at a time until growth fails (it
;; runs out of fuel first, memory being paid by the page); marker "size"
;; answers {"value":N} with N the memory size in pages (one digit), which a
;; fresh instance has back at 1.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"grow\",\"size\"]")
  (data (i32.const 64) "{\"value\":0}")
  (func (export "volp_markers") (result i64) (i64.const 15))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param $addr i32) (param $len i32) (result i64)
    ;; the marker name starts at offset 21 of the request
    (if (i32.eq (i32.load8_u offset=21 (local.get $addr)) (i32.const 103))  ;; 'g'
      (then (loop $more (br_if $more (i32.ne (memory.grow (i32.const 1)) (i32.const -1))))))
    (i32.store8 (i32.const 73) (i32.add (i32.const 48) (memory.size)))
    (i64.const 0x400000000b)))  ;; address 64, length 11
