// strings in Rust: to_string and + on String.
const MODULUS: i64 = 1_000_000_007;

fn main() {
    let n: i32 = std::env::args().nth(1).map(|a| a.parse().unwrap()).unwrap_or(10_000_000);
    let mut sum: i64 = 0;
    for i in 0..n {
        let s = i.to_string() + "," + &(7 * i).to_string();
        let b = s.as_bytes();
        let len = b.len();
        sum = (sum + len as i64 + 3 * b[len / 2] as i64 + 5 * b[len - 1] as i64) % MODULUS;
    }
    println!("{}", sum);
}
