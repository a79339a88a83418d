;; One marker per way of breaking the application contract, chosen by the
;; first letter of the marker name (offset 21 of a request without args):
;;   loop  loops forever               deep  recurses without end
;;   grow  grows memory until refused  oob   answers a location past the end
;;   zero  answers length 0            huge  answers length 262,145
;;   edge  answers the largest length, 262,144 bytes, ending exactly at the
;;         end of memory (zeros, so not JSON)
;;   utf8  answers invalid UTF-8       json  answers "{"
;;   none  answers {"result":1}        trap  executes unreachable
(module
  (memory (export "memory") 5)
  (data (i32.const 0) "[\"loop\",\"deep\",\"grow\",\"oob\",\"zero\",\"huge\",\"edge\",\"utf8\",\"json\",\"none\",\"trap\"]")
  (data (i32.const 200) "\ff")
  (data (i32.const 210) "{")
  (data (i32.const 220) "{\"result\":1}")
  (data (i32.const 240) "{\"value\":\"grown\"}")
  (func $deep (call $deep))
  (func (export "volp_markers") (result i64) (i64.const 77))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "volp_apply") (param $addr i32) (param $len i32) (result i64)
    (local $c i32)
    (local.set $c (i32.load8_u offset=21 (local.get $addr)))
    (if (i32.eq (local.get $c) (i32.const 108)) (then (loop $forever (br $forever))))          ;; l
    (if (i32.eq (local.get $c) (i32.const 100)) (then (call $deep)))                           ;; d
    (if (i32.eq (local.get $c) (i32.const 103))                                                ;; g
      (then
        (loop $more (br_if $more (i32.ne (memory.grow (i32.const 1)) (i32.const -1))))
        (return (i64.const 0xf000000011))))
    (if (i32.eq (local.get $c) (i32.const 111)) (then (return (i64.const 0xffffff0000000008))))  ;; o
    (if (i32.eq (local.get $c) (i32.const 122)) (then (return (i64.const 0x30000000000))))       ;; z
    (if (i32.eq (local.get $c) (i32.const 104)) (then (return (i64.const 0x40001))))             ;; h
    (if (i32.eq (local.get $c) (i32.const 101)) (then (return (i64.const 0x1000000040000))))     ;; e
    (if (i32.eq (local.get $c) (i32.const 117)) (then (return (i64.const 0xc800000001))))        ;; u
    (if (i32.eq (local.get $c) (i32.const 106)) (then (return (i64.const 0xd200000001))))        ;; j
    (if (i32.eq (local.get $c) (i32.const 110)) (then (return (i64.const 0xdc0000000c))))        ;; n
    unreachable))
