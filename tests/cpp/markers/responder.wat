;; A marker module whose answers are chosen by the first character of the
;; value: the request {"args":[],"marker":"m","value":"<c>..."} gets answer <c>
;; of the table below, as a packed location (address << 32 | length) read
;; from the table at 2048 (8 bytes per answer, 'a' first). volp_alloc
;; always answers 0x10000, so the request lies there and its value's first
;; character at 0x10000 + 33. Memory: 5 pages, 327,680 bytes.
;; Generated once; marker_module_test.cpp lists the expected outcomes.
(module
  (memory (export "memory") 5)
  (data (i32.const 0) "[\"m\"]")
  (func (export "volp_markers") (result i64) (i64.const 5))
  (func (export "volp_alloc") (param i32) (result i32) (i32.const 0x10000))
  (func (export "volp_apply") (param $addr i32) (param $len i32) (result i64)
    (local $k i32)
    (local.set $k (i32.sub (i32.load8_u offset=33 (local.get $addr)) (i32.const 97)))
    ;; answer 'm': {"value":1} followed by spaces up to 262,144 bytes
    (if (i32.eq (local.get $k) (i32.const 12))
      (then
        (memory.fill (i32.const 0x10000) (i32.const 32) (i32.const 262144))
        (memory.copy (i32.const 0x10000) (i32.const 1536) (i32.const 11))))
    (i64.load offset=2048 (i32.shl (local.get $k) (i32.const 3))))
  (data (i32.const 1536) "{\"value\":1}")
  ;; a: an Int
  (data (i32.const 1600) "{\"value\": 5}")
  ;; b: a Float
  (data (i32.const 1620) "{\"value\": 2.0}")
  ;; c: a string error wins over the value
  (data (i32.const 1642) "{\"error\": \"bad\", \"value\": 1}")
  ;; d: an error that is not a string is ignored
  (data (i32.const 1678) "{\"error\": 3, \"value\": 1}")
  ;; e: no value member
  (data (i32.const 1710) "{\"result\": 1}")
  ;; f: not an object
  (data (i32.const 1731) "[1, 2]")
  ;; g: nested values; the last of repeated keys counts
  (data (i32.const 1745) "{\"value\": {\"k\": [1, \"x\", null, true]}, \"value\": {\"k\": [1.5, -2, \"\\u00e9\", false, null, {}]}}")
  ;; h: an integer above int64 is a Float
  (data (i32.const 1845) "{\"value\": 18446744073709551615}")
  ;; i: invalid UTF-8
  (data (i32.const 1884) "{\"value\": \"\ff\"}")
  ;; j: invalid JSON
  (data (i32.const 1906) "{\"value\": }")
  ;; k: length 0 (address 1024, length 0)
  ;; l: length 262,145 (address 0, length 262145)
  ;; m: length 262,144: a value padded with spaces (filled in by volp_apply) (address 65536, length 262144)
  ;; n: one byte past the end of memory (address 327676, length 5)
  ;; o: an address near 2^32 whose 32-bit sum wraps (address 4294967295, length 2)
  ;; p: the last bytes of memory
  (data (i32.const 327669) "{\"value\":7}")
  ;; q: a number out of range
  (data (i32.const 1925) "{\"value\": 1e400}")
  ;; r: the null value
  (data (i32.const 1949) "{\"value\": null}")
  (data (i32.const 2048) "\0c\00\00\00@\06\00\00\0e\00\00\00T\06\00\00\1c\00\00\00j\06\00\00\18\00\00\00\8e\06\00\00\0d\00\00\00\ae\06\00\00\06\00\00\00\c3\06\00\00\5c\00\00\00\d1\06\00\00\1f\00\00\005\07\00\00\0e\00\00\00\5c\07\00\00\0b\00\00\00r\07\00\00\00\00\00\00\00\04\00\00\01\00\04\00\00\00\00\00\00\00\04\00\00\00\01\00\05\00\00\00\fc\ff\04\00\02\00\00\00\ff\ff\ff\ff\0b\00\00\00\f5\ff\04\00\10\00\00\00\85\07\00\00\0f\00\00\00\9d\07\00\00"))
