/* A marker package for volp in freestanding C: no libc, no imports.
 *
 *   key:slug Payments API, v2!       -> "payments-api-v2"
 *   key:slug:_ Payments API          -> "payments_api"    (the separator)
 *   key:truncate:12 Quarterly report -> "Quarterly re…"  (12 characters at most)
 *
 * The engine calls three exports and reads and writes the exported memory:
 *   volp_markers() -> i64        where the marker list (JSON) lies
 *   volp_alloc(n) -> address     room for a request of n bytes
 *   volp_apply(address, n) -> i64  the request
 *       {"args":["12"],"marker":"truncate","value":"Quarterly report"}
 *     in, the location of the response {"value": ...} or {"error": "..."} out.
 * A location is (address << 32) | length. Every call runs in a fresh
 * instance, so the bump allocator below never needs to free anything.
 *
 * Build (make examples-wasm):
 *   clang-19 --target=wasm32 -nostdlib -O2 -Wl,--no-entry \
 *     -Wl,--export=volp_markers -Wl,--export=volp_alloc -Wl,--export=volp_apply \
 *     -o main.wasm text.c
 */

typedef unsigned char u8;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef unsigned long size_t;

#define MAX_ARGS 8

/* Without libc: clang may turn loops into calls to these. */
void *memcpy(void *dst, const void *src, size_t n) {
  u8 *d = dst;
  const u8 *s = src;
  while (n--) *d++ = *s++;
  return dst;
}
void *memset(void *dst, int c, size_t n) {
  u8 *d = dst;
  while (n--) *d++ = (u8)c;
  return dst;
}

/* ---- memory: a bump allocator from the end of the static data ---- */

extern u8 __heap_base;   /* end of the static data: the heap starts here */
static u32 heap_top;

static u8 *alloc(u32 n) {  /* a bump allocator: each call gets a fresh instance */
  if (!heap_top) heap_top = (u32)(size_t)&__heap_base;
  u32 start = (heap_top + 7) & ~7u, end = start + n;
  if (end < start) return 0;
  u64 have = (u64)__builtin_wasm_memory_size(0) * 65536u;
  if (end > have && __builtin_wasm_memory_grow(0, (size_t)((end - have + 65535u) / 65536u)) == (size_t)-1) return 0;
  heap_top = end;
  return (u8 *)(size_t)start;
}

static u64 location(const u8 *p, u32 n) { return ((u64)(u32)(size_t)p << 32) | n; }

u32 volp_alloc(u32 n) { return (u32)(size_t)alloc(n); }

static const char marker_list[] = "[\"slug\",\"truncate\"]";

u64 volp_markers(void) { return location((const u8 *)marker_list, sizeof marker_list - 1); }

/* ---- reading the request ---- */

typedef struct {
  u8 *p;
  u32 n;
} text;

typedef struct {
  const u8 *p, *end;
} cursor;

static void skip_blanks(cursor *c) {
  while (c->p < c->end && (*c->p == ' ' || *c->p == '\t' || *c->p == '\n' || *c->p == '\r')) c->p++;
}

static int take(cursor *c, u8 ch) {
  skip_blanks(c);
  if (c->p < c->end && *c->p == ch) {
    c->p++;
    return 1;
  }
  return 0;
}

static int hex4(cursor *c, u32 *out) {
  if (c->end - c->p < 4) return 0;
  u32 v = 0;
  for (int i = 0; i < 4; i++) {
    u8 h = *c->p++;
    v <<= 4;
    if (h >= '0' && h <= '9') v |= h - '0';
    else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
    else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
    else return 0;
  }
  *out = v;
  return 1;
}

static u8 *put_utf8(u8 *o, u32 cp) {
  if (cp < 0x80) {
    *o++ = (u8)cp;
  } else if (cp < 0x800) {
    *o++ = (u8)(0xC0 | cp >> 6);
    *o++ = (u8)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = (u8)(0xE0 | cp >> 12);
    *o++ = (u8)(0x80 | ((cp >> 6) & 0x3F));
    *o++ = (u8)(0x80 | (cp & 0x3F));
  } else {
    *o++ = (u8)(0xF0 | cp >> 18);
    *o++ = (u8)(0x80 | ((cp >> 12) & 0x3F));
    *o++ = (u8)(0x80 | ((cp >> 6) & 0x3F));
    *o++ = (u8)(0x80 | (cp & 0x3F));
  }
  return o;
}

/* A JSON string, escapes decoded; the decoded text is never longer than
 * its escaped form. */
static int read_string(cursor *c, text *out) {
  if (!take(c, '"')) return 0;
  u8 *o = alloc((u32)(c->end - c->p));
  if (!o) return 0;
  out->p = o;
  while (c->p < c->end && *c->p != '"') {
    u8 ch = *c->p++;
    if (ch != '\\') {
      *o++ = ch;
      continue;
    }
    if (c->p == c->end) return 0;
    ch = *c->p++;
    switch (ch) {
      case 'b': *o++ = '\b'; break;
      case 'f': *o++ = '\f'; break;
      case 'n': *o++ = '\n'; break;
      case 'r': *o++ = '\r'; break;
      case 't': *o++ = '\t'; break;
      case 'u': {
        u32 cp, low;
        if (!hex4(c, &cp)) return 0;
        if (cp >= 0xD800 && cp < 0xDC00 && c->end - c->p >= 6 && c->p[0] == '\\' && c->p[1] == 'u') {
          cursor look = {c->p + 2, c->end};
          if (hex4(&look, &low) && low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            c->p = look.p;
          }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  /* a lone surrogate */
        o = put_utf8(o, cp);
        break;
      }
      default: *o++ = ch; break;  /* \" \\ \/ */
    }
  }
  if (!take(c, '"')) return 0;
  out->n = (u32)(o - out->p);
  return 1;
}

static int same(text t, const char *s) {
  u32 i = 0;
  for (; s[i]; i++) {
    if (i >= t.n || t.p[i] != (u8)s[i]) return 0;
  }
  return i == t.n;
}

typedef struct {
  text marker, value;
  text args[MAX_ARGS];
  u32 nargs;
  int has_marker, has_value;
} request;

static int read_request(const u8 *p, u32 n, request *r) {
  cursor c = {p, p + n};
  if (!take(&c, '{')) return 0;
  if (take(&c, '}')) return 1;
  do {
    text key;
    if (!read_string(&c, &key) || !take(&c, ':')) return 0;
    if (same(key, "args")) {
      if (!take(&c, '[')) return 0;
      if (!take(&c, ']')) {
        do {
          text arg;
          if (!read_string(&c, &arg)) return 0;
          if (r->nargs < MAX_ARGS) r->args[r->nargs++] = arg;
        } while (take(&c, ','));
        if (!take(&c, ']')) return 0;
      }
    } else if (same(key, "marker")) {
      if (!read_string(&c, &r->marker)) return 0;
      r->has_marker = 1;
    } else if (same(key, "value")) {
      if (!read_string(&c, &r->value)) return 0;
      r->has_value = 1;
    } else {
      return 0;
    }
  } while (take(&c, ','));
  return take(&c, '}');
}

/* ---- writing the response ---- */

static u64 answer(const char *member, const u8 *s, u32 n) {
  u32 m = 0;
  while (member[m]) m++;
  u8 *out = alloc(n * 6 + m + 8);  /* every byte escaped at worst */
  if (!out) return 0;
  u8 *o = out;
  *o++ = '{';
  *o++ = '"';
  for (u32 i = 0; i < m; i++) *o++ = (u8)member[i];
  *o++ = '"';
  *o++ = ':';
  *o++ = '"';
  for (u32 i = 0; i < n; i++) {
    u8 ch = s[i];
    if (ch == '"' || ch == '\\') {
      *o++ = '\\';
      *o++ = ch;
    } else if (ch < 0x20) {
      static const char hex[] = "0123456789abcdef";
      *o++ = '\\';
      *o++ = 'u';
      *o++ = '0';
      *o++ = '0';
      *o++ = (u8)hex[ch >> 4];
      *o++ = (u8)hex[ch & 15];
    } else {
      *o++ = ch;
    }
  }
  *o++ = '"';
  *o++ = '}';
  return location(out, (u32)(o - out));
}

static u64 value(const u8 *s, u32 n) { return answer("value", s, n); }

static u64 error(const char *message) {
  u32 n = 0;
  while (message[n]) n++;
  return answer("error", (const u8 *)message, n);
}

/* ---- the markers ---- */

static int is_alnum(u8 ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

/* Lower-case ASCII letters and digits, and UTF-8 letters as they are;
 * every other run becomes one separator, none at either end. */
static u64 slug(const request *r) {
  text sep = r->nargs > 0 ? r->args[0] : (text){(u8 *)"-", 1};
  if (sep.n > 16) return error("the separator is longer than 16 bytes");
  u8 *out = alloc(r->value.n * (sep.n + 1) + 1);
  if (!out) return error("out of memory");
  u8 *o = out;
  int pending = 0;
  for (u32 i = 0; i < r->value.n; i++) {
    u8 ch = r->value.p[i];
    if (is_alnum(ch) || ch >= 0x80) {
      if (pending && o > out) {
        for (u32 k = 0; k < sep.n; k++) *o++ = sep.p[k];
      }
      pending = 0;
      *o++ = (ch >= 'A' && ch <= 'Z') ? (u8)(ch + 32) : ch;
    } else {
      pending = 1;
    }
  }
  return value(out, (u32)(o - out));
}

/* At most n characters (code points); "…" marks a cut. */
static u64 truncate(const request *r) {
  if (r->nargs < 1 || r->args[0].n == 0 || r->args[0].n > 6) return error("truncate needs a count, such as truncate:20");
  u32 limit = 0;
  for (u32 i = 0; i < r->args[0].n; i++) {
    u8 d = r->args[0].p[i];
    if (d < '0' || d > '9') return error("truncate needs a count, such as truncate:20");
    limit = limit * 10 + (d - '0');
  }
  u32 chars = 0, cut = r->value.n;
  for (u32 i = 0; i < r->value.n; i++) {
    if ((r->value.p[i] & 0xC0) == 0x80) continue;  /* inside a character */
    if (chars == limit) {
      cut = i;
      break;
    }
    chars++;
  }
  if (cut == r->value.n) return value(r->value.p, r->value.n);
  u8 *out = alloc(cut + 3);
  if (!out) return error("out of memory");
  memcpy(out, r->value.p, cut);
  out[cut] = 0xE2;  /* U+2026 */
  out[cut + 1] = 0x80;
  out[cut + 2] = 0xA6;
  return value(out, cut + 3);
}

u64 volp_apply(u32 address, u32 n) {
  request r = {0};
  if (!read_request((const u8 *)(size_t)address, n, &r) || !r.has_marker || !r.has_value) {
    return error("not a marker request");
  }
  if (same(r.marker, "slug")) return slug(&r);
  if (same(r.marker, "truncate")) return truncate(&r);
  return error("unknown marker");
}
