;; Answers {"value":1,"error":"<the request>"} with every quote and backslash
;; of the request turned into an apostrophe: an error text that quotes its
;; input, as careless modules do.
(module
  (memory (export "memory") 2)
  (data (i32.const 0) "[\"blame\"]")
  (data (i32.const 16) "{\"value\":1,\"error\":\"")
  (func (export "volp_markers") (result i64) (i64.const 9))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param $addr i32) (param $len i32) (result i64)
    (local $i i32) (local $c i32) (local $out i32)
    ;; the answer is written from 36 on, always behind the byte being read
    (local.set $out (i32.const 36))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $i) (local.get $len)))
        (local.set $c (i32.load8_u (i32.add (local.get $addr) (local.get $i))))
        (if (i32.or (i32.eq (local.get $c) (i32.const 34)) (i32.eq (local.get $c) (i32.const 92)))
          (then (local.set $c (i32.const 39))))
        (i32.store8 (local.get $out) (local.get $c))
        (local.set $out (i32.add (local.get $out) (i32.const 1)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))
    (i32.store8 (local.get $out) (i32.const 34))           ;; "
    (i32.store8 offset=1 (local.get $out) (i32.const 125))  ;; }
    (i64.or (i64.const 0x1000000000)
            (i64.extend_i32_u (i32.sub (i32.add (local.get $out) (i32.const 2)) (i32.const 16))))))
