_Noreturn __attribute__((visibility("default")))void corvane_panic(void);
_Static_assert(__builtin_offsetof(corvane_header,meta)==4,"meta word at header offset 4");
_Static_assert(__builtin_offsetof(corvane_header,rc)==0,"rc word at header offset 0");
_Static_assert(sizeof(corvane_header)==8,"object header is 8 bytes");
_Static_assert(sizeof(corvane_valtype_prefix)==8,"kind-3 prefix is 8 bytes");
_Static_assert(sizeof(void*)==8,"Corvane targets 64-bit platforms only");
__attribute__((visibility("default")))double corvane_monotonic_clock_stop(void*start);
__attribute__((visibility("default")))double*corvane_make_double_array(int32_t len,double value);
__attribute__((visibility("default")))double*corvane_make_double_array_raw(int32_t len);
__attribute__((visibility("default")))extern const char*const cycle_status_names[4];
__attribute__((visibility("default")))extern const uint32_t*corvane_layout_table;
__attribute__((visibility("default")))extern corvane_deferred_stack corvane_deferred;
__attribute__((visibility("default")))extern corvane_root_buffer corvane_cycle;
__attribute__((visibility("default")))extern void*const corvane_empty_double_array;
__attribute__((visibility("default")))extern void*const corvane_empty_extern_ref_array;
__attribute__((visibility("default")))extern void*const corvane_empty_float_array;
__attribute__((visibility("default")))extern void*const corvane_empty_int16_array;
__attribute__((visibility("default")))extern void*const corvane_empty_int32_array;
__attribute__((visibility("default")))extern void*const corvane_empty_int64_array;
__attribute__((visibility("default")))extern void*const corvane_empty_int8_array;
__attribute__((visibility("default")))extern void*const corvane_empty_ref_array;
__attribute__((visibility("default")))extern void*const corvane_empty_ref_valtype_array;
__attribute__((visibility("default")))extern void*const corvane_empty_scalar_valtype_array;
__attribute__((visibility("default")))extern void*const corvane_empty_v128_array;
__attribute__((visibility("default")))float*corvane_make_float_array(int32_t len,float value);
__attribute__((visibility("default")))float*corvane_make_float_array_raw(int32_t len);
__attribute__((visibility("default")))int corvane_cycle_collection_threshold(void);
__attribute__((visibility("default")))int corvane_is_unique_ptr(const void*ptr);
__attribute__((visibility("default")))int corvane_tcc_backtrace(void*udata,void*pc,const char*file,int line,const char*func,const char*msg);
__attribute__((visibility("default")))int32_t corvane_allocator(void);
__attribute__((visibility("default")))int32_t corvane_cycle_mode(void);
__attribute__((visibility("default")))int32_t corvane_rt_get_errno(void);
__attribute__((visibility("default")))int32_t corvane_rt_get_random(uint8_t*buffer);
__attribute__((visibility("default")))int32_t corvane_rt_getpid(void);
__attribute__((visibility("default")))int32_t corvane_rt_set_env_var(const uint16_t*name,const uint16_t*value);
__attribute__((visibility("default")))int32_t corvane_rt_unset_env_var(const uint16_t*name);
__attribute__((visibility("default")))int32_t corvane_unsafe_ref_array_blit(void**dst,int32_t dst_offset,void**src,int32_t src_offset,int32_t len);
__attribute__((visibility("default")))int32_t corvane_unsafe_val_array_blit(void*dst,int32_t dst_offset,void*src,int32_t src_offset,int32_t len,int32_t elem_size);
__attribute__((visibility("default")))int32_t corvane_utf8_decode_into_utf16(const uint8_t*src,int32_t start,int32_t len,uint16_t*dst,int32_t dst_start);
__attribute__((visibility("default")))int32_t corvane_utf8_decode_lossy_into_utf16(const uint8_t*src,int32_t start,int32_t len,uint16_t*dst,int32_t dst_start);
__attribute__((visibility("default")))int32_t corvane_utf8_encode_from_utf16(const uint16_t*src,int32_t start,int32_t len,uint8_t*dst,int32_t dst_start);
__attribute__((visibility("default")))int32_t corvane_val_array_equal_sized(const void*a,const void*b,int32_t elem_size);
__attribute__((visibility("default")))int32_t*corvane_make_int32_array(int32_t len,int32_t value);
__attribute__((visibility("default")))int32_t*corvane_make_int32_array_raw(int32_t len);
__attribute__((visibility("default")))int64_t corvane_get_ms_since_epoch(void);
__attribute__((visibility("default")))int64_t corvane_live_objects(void);
__attribute__((visibility("default")))int64_t corvane_utf16_len_from_utf8(const uint8_t*src,int32_t start,int32_t len);
__attribute__((visibility("default")))int64_t corvane_utf8_len_from_utf16(const uint16_t*src,int32_t start,int32_t len);
__attribute__((visibility("default")))int64_t*corvane_make_int64_array(int32_t len,int64_t value);
__attribute__((visibility("default")))int64_t*corvane_make_int64_array_raw(int32_t len);
__attribute__((visibility("default")))uint16_t*corvane_add_string(uint16_t*a,uint16_t*b);
__attribute__((visibility("default")))uint16_t*corvane_append_string(uint16_t*a,const uint16_t*b);
__attribute__((visibility("default")))uint16_t*corvane_join_strings(int32_t n,uint16_t*const*parts);
__attribute__((visibility("default")))uint16_t*corvane_make_string(int32_t len,int32_t value);
__attribute__((visibility("default")))uint16_t*corvane_make_string_raw(int32_t len);
__attribute__((visibility("default")))uint16_t*corvane_rt_errno_to_string(int32_t code);
__attribute__((visibility("default")))uint16_t*corvane_rt_get_current_dir(void);
__attribute__((visibility("default")))uint16_t*corvane_rt_get_current_exe(void);
__attribute__((visibility("default")))uint16_t*corvane_rt_get_current_exe_tcc(void);
__attribute__((visibility("default")))uint16_t*corvane_rt_get_env_var(const uint16_t*name,int32_t*found);
__attribute__((visibility("default")))uint16_t*corvane_unsafe_bytes_sub_string(uint8_t*b,int32_t offset,int32_t len);
__attribute__((visibility("default")))uint16_t*corvane_unsafe_string_substring(uint16_t*s,int32_t start,int32_t end);
__attribute__((visibility("default")))uint32_t corvane_spare_root_blocks_for_testing(void);
__attribute__((visibility("default")))uint32_t corvane_version(void);
__attribute__((visibility("default")))uint8_t*corvane_make_bytes(int32_t len,int32_t value);
__attribute__((visibility("default")))uint8_t*corvane_make_bytes_raw(int32_t len);
__attribute__((visibility("default")))void corvane_allocator_init(void);
__attribute__((visibility("default")))void corvane_collect_cycles(void);
__attribute__((visibility("default")))void corvane_collect_cycles_for_testing(void);
__attribute__((visibility("default")))void corvane_decref(void*obj);
__attribute__((visibility("default")))void corvane_decref_value_enum(void*value);
__attribute__((visibility("default")))void corvane_decref_value_enum_loop(void*value);
__attribute__((visibility("default")))void corvane_deferred_free(void*obj);
__attribute__((visibility("default")))void corvane_drop_object(void*obj);
__attribute__((visibility("default")))void corvane_dump_root_for_testing(void);
__attribute__((visibility("default")))void corvane_eprintln(const uint16_t*s);
__attribute__((visibility("default")))void corvane_flush_cycles(void);
__attribute__((visibility("default")))void corvane_free_raw(void*block);
__attribute__((visibility("default")))void corvane_incref(void*obj);
__attribute__((visibility("default")))void corvane_incref_value_enum(void*value);
__attribute__((visibility("default")))void corvane_incref_value_enum_loop(void*value);
__attribute__((visibility("default")))void corvane_possible_root_noninline(void);
__attribute__((visibility("default")))void corvane_print_backtrace(void);
__attribute__((visibility("default")))void corvane_println(const uint16_t*s);
__attribute__((visibility("default")))void corvane_push_root(void*obj);
__attribute__((visibility("default")))void corvane_release_cyclic(void*obj);
__attribute__((visibility("default")))void corvane_rt_free_errno_str(uint16_t*text);
__attribute__((visibility("default")))void corvane_runtime_init(int32_t argc,char**argv);
__attribute__((visibility("default")))void corvane_set_allocator(int32_t mode);
__attribute__((visibility("default")))void corvane_set_cycle_mode(int32_t mode);
__attribute__((visibility("default")))void corvane_unsafe_bytes_blit(uint8_t*dst,int32_t dst_offset,uint8_t*src,int32_t src_offset,int32_t len);
__attribute__((visibility("default")))void corvane_update_ref_enum_valtype_rc(int32_t n,void*value);
__attribute__((visibility("default")))void corvane_update_ref_valtype_rc(int32_t n,void*value,uint32_t layout);
__attribute__((visibility("default")))void libc_free(void*ptr);
__attribute__((visibility("default")))void**corvane_make_extern_ref_array(int32_t len,void*value);
__attribute__((visibility("default")))void**corvane_make_extern_ref_array_raw(int32_t len);
__attribute__((visibility("default")))void**corvane_make_ref_array(int32_t len,void*value);
__attribute__((visibility("default")))void**corvane_make_ref_array_raw(int32_t len);
__attribute__((visibility("default")))void**corvane_make_ref_array_with_blit(int32_t len,void*fill,void**src,int32_t src_offset,int32_t dst_offset,int32_t copy_len);
__attribute__((visibility("default")))void**corvane_rt_get_cli_args(void);
__attribute__((visibility("default")))void**corvane_rt_get_env_vars(void);
__attribute__((visibility("default")))void*corvane_make_external_object(corvane_finalizer finalizer,uint32_t size);
__attribute__((visibility("default")))void*corvane_make_ref_valtype_array(int32_t len,uint64_t elem_size,uint32_t layout,const void*init);
__attribute__((visibility("default")))void*corvane_make_ref_valtype_array_raw(int32_t len,uint64_t elem_size,uint32_t layout);
__attribute__((visibility("default")))void*corvane_make_scalar_valtype_array(int32_t len,uint64_t elem_size,const void*init);
__attribute__((visibility("default")))void*corvane_make_scalar_valtype_array_raw(int32_t len,uint64_t elem_size);
__attribute__((visibility("default")))void*corvane_make_v128_array(int32_t len,uint64_t w0,uint64_t w1);
__attribute__((visibility("default")))void*corvane_make_v128_array_raw(int32_t len);
__attribute__((visibility("default")))void*corvane_malloc(uint64_t size);
__attribute__((visibility("default")))void*corvane_malloc_array(int32_t kind,int32_t elem_size_shift,int32_t len);
__attribute__((visibility("default")))void*corvane_monotonic_clock_start(void);
__attribute__((visibility("default")))void*libc_malloc(uint64_t size);
static inline corvane_header*corvane_header_of(const void*obj){return(corvane_header*)((char*)obj-sizeof(corvane_header));}
static inline corvane_valtype_prefix*corvane_valtype_prefix_of(const void*obj){return(corvane_valtype_prefix*)((char*)obj-16);}
static inline int corvane_library_fits(void){return corvane_version_fits(corvane_version(),((uint32_t)(CORVANE_VERSION_MAJOR)*1000000u+(uint32_t)(CORVANE_VERSION_MINOR)*1000u+(uint32_t)(CORVANE_VERSION_PATCH)));}
static inline int corvane_may_be_cyclic(int32_t rc,uint32_t meta){uint32_t kind=(uint32_t)rc&0x3;if(kind==0){return(meta&(0xC0000000u|0x1u))==0x40000000u;}return kind!=1;}
static inline int corvane_object_may_be_cyclic(const void*obj){const corvane_header*h=corvane_header_of(obj);if(((uint32_t)h->rc&0x3)==3&&h->meta!=0){return(corvane_valtype_prefix_of(obj)->elem_layout&0x1u)==0;}return corvane_may_be_cyclic(h->rc,h->meta);}
static inline int corvane_rc_add(corvane_header*h,uint32_t k){int32_t rc=h->rc;uint64_t count;if(rc<32)return 1;count=(uint64_t)(uint32_t)corvane_rc_count(rc)+k;if(__builtin_expect(!!(count>0x3FFFFFF),0))return 0;h->rc=corvane_rc_with_count(rc,(int32_t)count);return 1;}
static inline int corvane_rc_add_one(corvane_header*h){int32_t rc=h->rc;if(rc>=32){int32_t raised=(int32_t)((uint32_t)rc+(uint32_t)32);if(__builtin_expect(!!(raised<0),0))return 0;h->rc=raised;}return 1;}
static inline int corvane_rc_is_counted(int32_t rc){return rc>=32;}
static inline int corvane_rc_is_unique(int32_t rc){return(uint32_t)rc-(uint32_t)32<(uint32_t)32;}
static inline int corvane_rc_release_one(corvane_header*h){int32_t rc=h->rc;if(rc>=64){h->rc=rc-32;return 0;}return rc>=32;}
static inline int corvane_version_fits(uint32_t library,uint32_t built){const uint32_t major=built/1000000u;const uint32_t library_minor=library%1000000u/1000u;const uint32_t built_minor=built%1000000u/1000u;return library/1000000u==major&&(major==0?library_minor==built_minor:library_minor>=built_minor);}
static inline int32_t corvane_count_of(const void*obj){return corvane_rc_count(corvane_header_of(obj)->rc);}
static inline int32_t corvane_length_of(const void*obj){return(int32_t)corvane_header_of(obj)->meta;}
static inline int32_t corvane_rc_count(int32_t rc){return rc>>5;}
static inline int32_t corvane_rc_with_count(int32_t rc,int32_t count){return(int32_t)(((uint32_t)count<<5)|((uint32_t)rc&0x1F));}
static inline void corvane_decref_inline(void*obj){if(corvane_rc_release_one(corvane_header_of(obj)))corvane_drop_object(obj);}
static inline void corvane_incref_inline(void*obj){if(__builtin_expect(!!(!corvane_rc_add_one(corvane_header_of(obj))),0)){corvane_incref(obj);}}
static inline void corvane_release_cyclic_inline(void*obj){corvane_header*h=corvane_header_of(obj);int32_t rc=h->rc;corvane_root_block*block;if(rc<64){if(rc>=32)corvane_drop_object(obj);return;}if((rc&(0x10|0x3))==0){if((h->meta&(0xC0000000u|0x1u))!=0x40000000u){h->rc=rc-32;return;}}else if((rc&0x10)!=0||!corvane_object_may_be_cyclic(obj)){h->rc=rc-32;return;}block=corvane_cycle.roots;if(block==((void*)0)||block->count>=corvane_cycle.inline_limit){corvane_release_cyclic(obj);return;}block->entries[block->count++]=obj;h->rc=(rc-32)|0x10;}
typedef struct corvane_deferred_stack{corvane_root_block*top;uint32_t visit_depth;}corvane_deferred_stack;
typedef struct corvane_header{int32_t rc;uint32_t meta;}corvane_header;
typedef struct corvane_root_block{void*entries[256];uint32_t count;struct corvane_root_block*next;}corvane_root_block;
typedef struct corvane_root_buffer{corvane_root_block*roots;uint32_t block_count;uint32_t inline_limit;}corvane_root_buffer;
typedef struct corvane_valtype_prefix{uint32_t elem_layout;uint32_t zero;}corvane_valtype_prefix;
typedef void(*corvane_finalizer)(void*payload);
typedef void(*corvane_visitor)(void**slot);
void corvane_init(void);
void corvane_main(void);
