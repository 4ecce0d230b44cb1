// deep list in Rust with Rc (--cfg rc) or Box: dropped by dropping the head.
#[cfg(rc)]
type Ptr = std::rc::Rc<Node>;
#[cfg(not(rc))]
type Ptr = Box<Node>;

struct Node {
    next: Option<Ptr>,
    value: i32,
}

const MODULUS: i64 = 1_000_000_007;

fn main() {
    let n: i32 = std::env::args().nth(1).map(|a| a.parse().unwrap()).unwrap_or(10_000_000);
    let mut head: Option<Ptr> = None;
    for i in 0..n {
        head = Some(Ptr::new(Node { next: head.take(), value: i }));
    }
    let mut sum: i64 = 0;
    let mut p = head.as_deref();
    while let Some(node) = p {
        sum = (sum + node.value as i64) % MODULUS;
        p = node.next.as_deref();
    }
    sum = (sum * 31 + n as i64) % MODULUS;
    drop(head);
    println!("{}", sum);
}
