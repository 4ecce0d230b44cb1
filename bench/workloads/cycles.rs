// cycles in Rust, standard library only. With --cfg rc: Rc<RefCell<_>>
// forward, Weak back, and the ring's closing link taken by hand before the
// head is dropped (a strong Rc cycle is never reclaimed). Otherwise Box
// forward and raw pointers back (the ring's closing link is raw as well).
const MODULUS: i64 = 1_000_000_007;
const RING_SIZE: i32 = 8;
const PAIRS: i32 = 4;

#[cfg(rc)]
mod shapes {
    use super::*;
    use std::cell::RefCell;
    use std::rc::{Rc, Weak};

    pub struct RingNode {
        next: Option<Rc<RefCell<RingNode>>>,
        prev: Weak<RefCell<RingNode>>,
        value: i32,
    }
    pub struct Parent {
        child: Option<Rc<RefCell<Child>>>,
        value: i32,
    }
    pub struct Child {
        parent: Weak<RefCell<Parent>>,
        value: i32,
    }

    pub fn ring_round(round: i32) -> i64 {
        let head = Rc::new(RefCell::new(RingNode { next: None, prev: Weak::new(), value: round * RING_SIZE }));
        let mut last = head.clone();
        for k in 1..RING_SIZE {
            let node = Rc::new(RefCell::new(RingNode {
                next: None,
                prev: Rc::downgrade(&last),
                value: round * RING_SIZE + k,
            }));
            last.borrow_mut().next = Some(node.clone());
            last = node;
        }
        last.borrow_mut().next = Some(head.clone());
        head.borrow_mut().prev = Rc::downgrade(&last);
        let mut sum: i64 = 0;
        let mut p = head.clone();
        for _ in 0..RING_SIZE {
            sum += p.borrow().value as i64;
            let next = p.borrow().next.clone().unwrap();
            p = next;
        }
        for _ in 0..RING_SIZE {
            sum += 2 * p.borrow().value as i64;
            let prev = p.borrow().prev.upgrade().unwrap();
            p = prev;
        }
        drop(p);
        last.borrow_mut().next = None; // break the strong cycle
        sum
    }

    pub fn pair_round(round: i32) -> i64 {
        let mut sum: i64 = 0;
        for j in 0..PAIRS {
            let parent = Rc::new(RefCell::new(Parent { child: None, value: round * PAIRS + j }));
            let value = parent.borrow().value;
            let child = Rc::new(RefCell::new(Child { parent: Rc::downgrade(&parent), value: 3 * value }));
            parent.borrow_mut().child = Some(child);
            let pb = parent.borrow();
            let c = pb.child.as_ref().unwrap().borrow();
            sum += c.value as i64 + c.parent.upgrade().unwrap().borrow().value as i64;
        }
        sum
    }
}

#[cfg(not(rc))]
mod shapes {
    use super::*;

    pub struct RingNode {
        next: Option<Box<RingNode>>,
        closing: *const RingNode, // the last node's link to the head
        prev: *const RingNode,
        value: i32,
    }
    pub struct Parent {
        child: Option<Box<Child>>,
        value: i32,
    }
    pub struct Child {
        parent: *const Parent,
        value: i32,
    }

    pub fn ring_round(round: i32) -> i64 {
        let mut head = Box::new(RingNode {
            next: None,
            closing: std::ptr::null(),
            prev: std::ptr::null(),
            value: round * RING_SIZE,
        });
        let head_ptr: *mut RingNode = &mut *head;
        let mut last: *mut RingNode = head_ptr;
        for k in 1..RING_SIZE {
            let mut node = Box::new(RingNode {
                next: None,
                closing: std::ptr::null(),
                prev: last,
                value: round * RING_SIZE + k,
            });
            let node_ptr: *mut RingNode = &mut *node;
            unsafe { (*last).next = Some(node) };
            last = node_ptr;
        }
        unsafe { (*last).closing = head_ptr };
        head.prev = last;
        let mut sum: i64 = 0;
        let mut p: *const RingNode = head_ptr;
        for _ in 0..RING_SIZE {
            unsafe {
                sum += (*p).value as i64;
                p = match &(*p).next {
                    Some(n) => &**n,
                    None => (*p).closing,
                };
            }
        }
        for _ in 0..RING_SIZE {
            unsafe {
                sum += 2 * (*p).value as i64;
                p = (*p).prev;
            }
        }
        drop(head);
        sum
    }

    pub fn pair_round(round: i32) -> i64 {
        let mut sum: i64 = 0;
        for j in 0..PAIRS {
            let mut parent = Box::new(Parent { child: None, value: round * PAIRS + j });
            let parent_ptr: *const Parent = &*parent;
            parent.child = Some(Box::new(Child { parent: parent_ptr, value: 3 * parent.value }));
            let c = parent.child.as_ref().unwrap();
            sum += c.value as i64 + unsafe { (*c.parent).value } as i64;
        }
        sum
    }
}

fn main() {
    let rounds: i32 = std::env::args().nth(1).map(|a| a.parse().unwrap()).unwrap_or(200_000);
    let mut sum: i64 = 0;
    for r in 0..rounds {
        sum = (sum + shapes::ring_round(r)) % MODULUS;
        sum = (sum + shapes::pair_round(r)) % MODULUS;
    }
    println!("{}", sum);
}
